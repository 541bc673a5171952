// The web configuration file of --web.config.file, in the format of the
// Prometheus exporters (exporter-toolkit): TLS with a certificate and key
// from files, and HTTP basic authentication against bcrypt hashes.
//
//   tls_server_config:
//     cert_file: server.crt
//     key_file: server.key
//   basic_auth_users:
//     prometheus: $2y$10$...
//
// Parsing is strict: a key this exporter does not implement is refused
// rather than ignored, so that nobody believes a setting took effect.
#pragma once

#include <cstddef>

inline constexpr size_t ORVIK_EXPORTER_MAX_USERS = 32;
// A PEM certificate chain and key, as read from their files.
inline constexpr size_t ORVIK_EXPORTER_MAX_PEM = 65536;

struct orvik_exporter_web_user {
    char name[128];
    char hash[128];
    // The last password that matched the hash: bcrypt is slow on purpose,
    // and a scraper sends the same password every few seconds.
    char verified[128];
    bool have_verified;
};

struct orvik_exporter_web_config {
    bool tls;
    char cert_file[4096];
    char key_file[4096];
    char cert[ORVIK_EXPORTER_MAX_PEM];
    char key[ORVIK_EXPORTER_MAX_PEM];
    size_t user_count;
    orvik_exporter_web_user users[ORVIK_EXPORTER_MAX_USERS];
};

// Reads and checks the file, and the certificate and key it names (paths
// relative to the file's directory). On failure a one-line reason goes into
// error and out is left as it was.
bool orvik_exporter_web_config_load(const char *path, orvik_exporter_web_config *out, char *error, size_t size);

// The same over the file's text; dir resolves relative paths.
bool orvik_exporter_web_config_parse(const char *text, size_t length, const char *dir, orvik_exporter_web_config *out,
                                     char *error, size_t size);

// Whether the user exists and the password matches its hash. An unknown
// user costs a bcrypt run as well, so that the answer's timing does not
// tell which users exist.
bool orvik_exporter_web_check(orvik_exporter_web_config *config, const char *user, const char *password);
