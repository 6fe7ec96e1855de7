// The one door from the tools into the recognition module's internals: the
// sizes and file layout, the dictionary checks the loader makes, feature
// extraction and the projection. The tools include this instead of the
// module's private headers, so what they rely on is listed in one place.
#ifndef MOJIRD_TOOLS_COMMON_MODULE_H
#define MOJIRD_TOOLS_COMMON_MODULE_H

#include "api/driver.h"       // ExtractCharFeatures: a request's 392 features
#include "api/state.h"        // the class, cluster and feature counts
#include "classify/coarse.h"  // ProjectFeatures: 392 features to 96 dimensions
#include "dict/format.h"      // file names, sizes and layouts
#include "dict/validate.h"    // the loader's own checks of the cluster lists and the scale
#include "mojird.h"

#endif
