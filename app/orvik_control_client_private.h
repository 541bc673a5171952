// Test seam of the control client. The shipped program never calls this:
// its pkexec and service paths are fixed, and nothing from the environment
// or the command line can change them.
#pragma once

// Replaces the pkexec and service programs the client runs (copied); null
// restores the installed path of that program.
void orvik_client_set_programs_for_testing(const char *pkexec, const char *service);
