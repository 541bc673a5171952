// Stand-ins for pkexec and the control service: small shell scripts in a
// private directory, made the control client's programs through its test
// seam. Each run of the pkexec stand-in records its arguments (one a line)
// in args() and its process id in pid_file() before the scenario's body runs.
#pragma once

#include <string>

class StandIns {
public:
    StandIns();
    ~StandIns();
    StandIns(const StandIns &) = delete;
    StandIns &operator=(const StandIns &) = delete;

    const std::string &dir() const { return dir_; }
    std::string pkexec() const { return dir_ + "/pkexec"; }
    std::string service() const { return dir_ + "/orvik-control-service"; }
    std::string pid_file() const { return dir_ + "/pid"; }

    // Writes the pkexec stand-in with `body` as the end of its script
    // (/bin/sh) and points the client at both stand-ins.
    void pkexec_body(const std::string &body) const;
    // The pkexec stand-in verbatim (no recording), for cases such as an
    // interpreter that does not exist.
    void pkexec_script(const std::string &script) const;
    // (Re)writes the service stand-in, an executable that is never reached.
    void write_service() const;
    // Arguments of the last pkexec run, or "" if none ran.
    std::string args() const;
    void clear_args() const;

    // Shell lines that wait for release() (for requests kept running).
    std::string wait_for_release() const;
    void release() const;

private:
    std::string dir_;
};

// Runs the default main context until the client is idle (up to 10 s).
bool wait_for_idle_client();
