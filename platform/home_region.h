#pragma once
// A rough home position from the user's locale (the start view of the map import).
namespace vesk::engine {

// Country of the first preferred locale that names one (else of LC_ALL, LC_MESSAGES or
// LANG, the first that is set and not empty), looked up in a fixed table of 45 countries.
// False, with the arguments untouched, when there is no country or it is not listed.
bool platformHomeRegion(double& latitude, double& longitude);

} // namespace vesk::engine
