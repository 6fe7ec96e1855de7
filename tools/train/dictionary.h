// The trainer's dictionary is the tools' one.
#ifndef MOJIRD_TOOLS_TRAIN_DICTIONARY_H
#define MOJIRD_TOOLS_TRAIN_DICTIONARY_H

#include "dictionary_files.h"

namespace mojird::train {

using tools::CheckDictionary;
using tools::Dictionary;
using tools::EmptyDictionary;
using tools::WriteDictionary;

}  // namespace mojird::train

#endif
