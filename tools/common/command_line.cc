// The one option parser of the tools.
#include "command_line.h"

#include <cstdio>
#include <map>

#ifndef MOJIRD_VERSION
// A build that defines this must give a string literal, since it is joined to other strings below.
#define MOJIRD_VERSION "unknown"
#endif

namespace mojird::tools {

void SetUpCommand(CLI::App& app) {
  // The name is read now, so the app must already have it when this is called.
  app.set_version_flag("--version", std::string(app.get_name()) + " " + MOJIRD_VERSION);
  app.set_help_flag("-h,--help", "print this help and exit");
  app.get_formatter()->column_width(24);
}

CLI::App* AddSubcommand(CLI::App& app, const std::string& name, const std::string& description) {
  // The app owns the sub-command, so the pointer is good only as long as the app lives.
  CLI::App* sub = app.add_subcommand(name, description);
  sub->set_help_flag("-h,--help", "print this help and exit");
  sub->set_version_flag("--version", app.get_name() + " " + name + " " + MOJIRD_VERSION);
  return sub;
}

namespace {

// CLI11 gathers a list option's pieces over every time it is given; a second
// one is refused as a repeated single-value option is.
void RefuseRepeatedLists(const CLI::App& app) {
  std::map<const CLI::Option*, size_t> given;
  // Only options with a delimiter are counted, so a repeated --image passes, while a list option
  // given as 1,2 and then again as 3 is refused at its second appearance.
  for (const CLI::Option* option : app.parse_order())
    if (option->get_delimiter() != '\0' && ++given[option] > 1)
      throw CLI::ArgumentMismatch::AtMost(option->get_name(), 1, given[option]);
  // Each parsed sub-command keeps its own order of options, so each is checked in turn.
  for (const CLI::App* sub : app.get_subcommands()) RefuseRepeatedLists(*sub);
}

}  // namespace

int ParseCommand(CLI::App& app, const std::vector<std::string>& args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
    // Inside the try because the mismatch it throws is a ParseError too and gets the same usage
    // message and status. Help and version also derive from ParseError, so their handlers must
    // stand before the general one.
    RefuseRepeatedLists(app);
  } catch (const CLI::CallForHelp&) {
    // The help of the sub-command that was asked for, when there is one.
    const auto subs = app.get_subcommands();
    std::fputs((subs.empty() ? app.help() : subs.back()->help(app.get_name())).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s (try '%s --help')\n", app.get_name().c_str(), e.what(),
                 app.get_name().c_str());
    return kExitUsage;
  }
  return -1;
}

CLI::Validator IntRange(long long lo, long long hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& text) -> std::string {
        // Holds how many characters stoll consumed. For 12px that is 2 of 4, so the text is
        // refused; text with no number or one too large throws and leaves 0.
        size_t used = 0;
        long long v = 0;
        try {
          v = std::stoll(text, &used);
        } catch (const std::exception&) {
          used = 0;
        }
        if (used == 0 || used != text.size() || v < lo || v > hi)
          return "takes a number from " + range;
        text = std::to_string(v);  // kept only under transform()
        return "";
      },
      "", "range");
}

CLI::Validator OneOf(std::vector<std::string> words) {
  std::string all;
  // Three words read "a, b or c", two read "a or b", and one stands alone.
  for (size_t i = 0; i < words.size(); ++i)
    all += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  // The lambda captures copies because the validator is used after this function has returned. An
  // empty result means the word is accepted.
  return CLI::Validator(
      [words, all](std::string& v) {
        for (const std::string& w : words)
          if (v == w) return std::string();
        return "takes " + all;
      },
      "", "choice");
}

}  // namespace mojird::tools
