// The monitoring paths of the test builds (orvik-sim and the GUI tests):
// pkcheck is a scripted stand-in, and the helper is the simulated-GPU helper
// installed below a root-owned directory under /run that the test prepares.
// The trust checks are those of the installed program, on that chain.
#pragma once

#include <string>

namespace monitor_paths {

// The directory that stands in for /opt/orvik (fixed when the tests are built).
const char *helper_root();
// The helper the test builds start ("<root>/libexec/orvik-monitor-helper").
const char *helper_path();

// Installs the simulated-GPU helper at helper_path(): root-owned
// directories and files that nobody else can change, with a small launcher
// that runs the helper as nobody when started by root (the helper refuses
// root). Needs root; otherwise returns false and says why in *why.
bool prepare_helper(std::string *why);
// Removes what prepare_helper installed.
void remove_helper();

}  // namespace monitor_paths
