// The dictionary folder option of every command.
#include "options.h"

namespace mojird::cli {

CLI::Option* AddDataOption(CLI::App& app, std::string* dir) {
  return app
      .add_option("--data", *dir,
                  "dictionary folder (else $MOJIRD_DATA_DIR, else the installed default)")
      ->type_name("DIR");
}

}  // namespace mojird::cli
