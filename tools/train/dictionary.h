// The contents of the six dictionary files in memory, and their writer.
#ifndef MOJIRD_TOOLS_TRAIN_DICTIONARY_H
#define MOJIRD_TOOLS_TRAIN_DICTIONARY_H

#include <cstdint>
#include <string>
#include <vector>

#include "api/state.h"

namespace mojird::train {

struct Dictionary {
  std::vector<uint16_t> classCodes;      // kClassCount, jpcode.uni
  std::vector<uint16_t> secondCodes;     // kSecondClassCount, jpcode.uni
  std::vector<int16_t> clusterCentres;   // kClusterCount x kClusterDims, jptree.dat
  std::vector<uint16_t> clusterMembers;  // kClusterMemberEntries, jptree.dat
  std::vector<int16_t> clusterStarts;    // kClusterCount, jptree.dat
  std::vector<float> projection;         // kProjectedDimCount x kFeatureCount, jpprint.dat
  std::vector<int16_t> classMeans;       // kClassCount x kProjectedDimCount
  std::vector<int8_t> eigenvectors;      // kClassCount x kEigenvectorCount x kProjectedDimCount
  std::vector<float> weights;            // kClassCount x (kEigenvectorCount + 1)
  float discriminantScale = 1.0f;
  std::vector<int16_t> secondMeans;  // kSecondClassCount x kProjectedDimCount, jpprint2.dat
  std::vector<uint16_t> userCodes;   // user classes (at most kUserCodeCount); empty: no jpuser.dat
  std::vector<int16_t> userMeans;    // userCodes.size() x kProjectedDimCount
};

// Every array at its format size, zero-filled.
Dictionary EmptyDictionary();

// Null when every array has its format size and the cluster lists are sound;
// otherwise a short reason.
const char* CheckDictionary(const Dictionary& dictionary);

// Writes jpcode.uni, jptree.dat, jpprint.dat, jpserht.dat (zeros), jpprint2.dat
// and, when there are user classes, jpuser.dat into dir (created if missing),
// little-endian whatever the host. Without user classes, a jpuser.dat left
// from before is renamed jpuser.dat.stale: it belongs to another projection.
bool WriteDictionary(const Dictionary& dictionary, const std::string& dir, std::string* error);

}  // namespace mojird::train

#endif
