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

// bcrypt costs above this are refused at load (exporter-toolkit's
// guidance): each check of cost 13 takes about half a second of a core,
// and the cost doubles with each step.
inline constexpr unsigned ORVIK_EXPORTER_MAX_BCRYPT_COST = 12;

struct orvik_exporter_web_user {
    char name[128];
    char hash[128];
    unsigned cost;
};

// client_auth_type, as the Prometheus exporters name Go's policies.
enum class orvik_exporter_client_auth {
    none,                // NoClientCert
    request,             // RequestClientCert: asked for, not checked
    require_any,         // RequireAnyClientCert: needed, not checked
    verify_if_given,     // VerifyClientCertIfGiven: checked when sent
    require_and_verify,  // RequireAndVerifyClientCert: needed and checked
};

struct orvik_exporter_web_config {
    bool tls;
    char cert_file[4096];
    char key_file[4096];
    char cert[ORVIK_EXPORTER_MAX_PEM];
    char key[ORVIK_EXPORTER_MAX_PEM];
    // The GnuTLS priority string of min_version, max_version,
    // cipher_suites, curve_preferences and prefer_server_cipher_suites
    // (TLS 1.2 and 1.3 by default), checked by GnuTLS at load.
    char priorities[1024];
    orvik_exporter_client_auth client_auth;
    // client_ca_file and the certificates it holds; empty for none.
    char client_ca_file[4096];
    char client_ca[ORVIK_EXPORTER_MAX_PEM];
    size_t user_count;
    orvik_exporter_web_user users[ORVIK_EXPORTER_MAX_USERS];
    // A bcrypt setting of the highest cost of the users: an unknown user is
    // checked against it, so that the time of an answer does not tell which
    // users exist.
    char dummy_setting[64];
    // Something the operator should hear about that does not stop the load
    // (a key file that others may read); empty for nothing.
    char warning[512];
};

// Reads and checks the file, and the certificate and key it names (paths
// relative to the file's directory). On failure a one-line reason goes into
// error and out is left as it was.
bool orvik_exporter_web_config_load(const char *path, orvik_exporter_web_config *out, char *error, size_t size);

// The same over the file's text; dir resolves relative paths.
bool orvik_exporter_web_config_parse(const char *text, size_t length, const char *dir, orvik_exporter_web_config *out,
                                     char *error, size_t size);

// Whether the user exists and the password matches its hash: one bcrypt
// run, tens of milliseconds on purpose (the caller keeps verified
// credentials). An unknown user costs a run of the highest configured cost,
// so that the answer's timing does not tell which users exist.
bool orvik_exporter_web_check(const orvik_exporter_web_config *config, const char *user, const char *password);
