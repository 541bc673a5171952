#include "orvik_exporter_web.h"

#include "orvik_exporter_options.h"

#include <crypt.h>
#include <gnutls/gnutls.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// A whole small file into buffer (NUL-terminated); false with errno set,
// EFBIG when it does not fit, EINVAL when it is not a regular file. The
// open does not block (a FIFO or a device named by mistake would hang the
// start, and a reload), and only a regular file is read. mode gets the
// file's permission bits when not null.
bool read_file(const char *path, char *buffer, size_t capacity, size_t *length, mode_t *mode = nullptr)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    if (mode)
        *mode = status.st_mode & 07777;
    size_t total = 0;
    for (;;) {
        if (total + 1 >= capacity) {
            close(fd);
            errno = EFBIG;
            return false;
        }
        const ssize_t got = read(fd, buffer + total, capacity - 1 - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (got == 0)
            break;
        total += static_cast<size_t>(got);
    }
    close(fd);
    buffer[total] = '\0';
    *length = total;
    return true;
}

// Frees a document that yaml_parser_load filled.
struct document_guard {
    yaml_document_t *document;
    ~document_guard() { yaml_document_delete(document); }
};

std::string_view scalar(const yaml_node_t *node)
{
    return {reinterpret_cast<const char *>(node->data.scalar.value), node->data.scalar.length};
}

// A scalar that YAML would read as null: nothing, "~" or "null" unquoted.
bool null_scalar(const yaml_node_t *node)
{
    if (node->type != YAML_SCALAR_NODE || node->data.scalar.style != YAML_PLAIN_SCALAR_STYLE)
        return false;
    const std::string_view text = scalar(node);
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

bool bcrypt_hash(std::string_view hash)
{
    return hash.size() == 60 &&
           (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

// The cost of a bcrypt hash ("$2y$10$..."), or 0 when it has no two digits
// there.
unsigned bcrypt_cost(std::string_view hash)
{
    if (hash.size() < 7 || hash[6] != '$' || hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9')
        return 0;
    return static_cast<unsigned>((hash[4] - '0') * 10 + (hash[5] - '0'));
}

// The reason of a failed read_file.
const char *file_error(int error)
{
    return error == EINVAL ? "not a regular file" : strerror(error);
}

// password against hash in constant time for equal lengths.
bool crypt_matches(const char *password, const char *hash)
{
    crypt_data data{};
    const char *result = crypt_rn(password, hash, &data, sizeof data);
    if (!result || result[0] == '*')
        return false;
    const size_t length = strlen(hash);
    if (strlen(result) != length)
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(result[i] ^ hash[i]);
    return difference == 0;
}

bool same_text(const char *a, const char *b)
{
    const size_t length = strlen(a);
    if (strlen(b) != length)
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

class parser {
public:
    parser(const char *dir, orvik_exporter_web_config *out, char *error, size_t size)
        : dir_(dir), out_(out), error_(error), size_(size)
    {
    }

    bool root(yaml_document_t *document)
    {
        document_ = document;
        const yaml_node_t *top = yaml_document_get_root_node(document);
        // An empty file configures nothing: plain HTTP without users.
        if (!top || null_scalar(top))
            return true;
        if (top->type != YAML_MAPPING_NODE)
            return fail("the file must hold a mapping of tls_server_config and basic_auth_users");
        bool tls = false, users = false;
        for (const yaml_node_pair_t *pair = top->data.mapping.pairs.start; pair < top->data.mapping.pairs.top;
             ++pair) {
            const yaml_node_t *key = node(pair->key), *value = node(pair->value);
            if (!key || key->type != YAML_SCALAR_NODE || !value)
                return fail("the keys of the file must be plain words");
            const std::string_view name = scalar(key);
            if (name == "tls_server_config") {
                if (tls)
                    return fail("tls_server_config given twice");
                tls = true;
                if (!tls_server_config(value))
                    return false;
            } else if (name == "basic_auth_users") {
                if (users)
                    return fail("basic_auth_users given twice");
                users = true;
                if (!basic_auth_users(value))
                    return false;
            } else if (name == "http_server_config") {
                return fail("http_server_config is not supported by orvik-exporter");
            } else {
                return fail("unknown key '%.*s'", static_cast<int>(name.size()), name.data());
            }
        }
        return true;
    }

private:
    const yaml_node_t *node(int index) { return yaml_document_get_node(document_, index); }

    bool fail(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        char text[512];
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        orvik_exporter_say(error_, size_, "%s", text);
        return false;
    }

    // A file name relative to the configuration file's directory.
    bool path(std::string_view name, std::string_view value, char (&out)[4096])
    {
        if (value.empty())
            return fail("tls_server_config: %.*s is empty", static_cast<int>(name.size()), name.data());
        const bool relative = value.front() != '/' && dir_ && dir_[0];
        const int written = relative ? snprintf(out, sizeof out, "%s/%.*s", dir_, static_cast<int>(value.size()),
                                                value.data())
                                     : snprintf(out, sizeof out, "%.*s", static_cast<int>(value.size()), value.data());
        if (written < 0 || static_cast<size_t>(written) >= sizeof out || memchr(value.data(), '\0', value.size()))
            return fail("tls_server_config: %.*s is not a usable path", static_cast<int>(name.size()), name.data());
        return true;
    }

    // A list of plain words (cipher_suites, curve_preferences).
    bool words(std::string_view name, const yaml_node_t *value, std::string_view (&out)[32], size_t *count)
    {
        *count = 0;
        if (null_scalar(value))
            return true;
        if (value->type != YAML_SEQUENCE_NODE)
            return fail("tls_server_config: %.*s must be a list", static_cast<int>(name.size()), name.data());
        for (const yaml_node_item_t *item = value->data.sequence.items.start; item < value->data.sequence.items.top;
             ++item) {
            const yaml_node_t *word = node(*item);
            if (!word || word->type != YAML_SCALAR_NODE || *count == 32)
                return fail("tls_server_config: %.*s must be a list of at most 32 names",
                            static_cast<int>(name.size()), name.data());
            out[(*count)++] = scalar(word);
        }
        return true;
    }

    bool tls_server_config(const yaml_node_t *config)
    {
        if (null_scalar(config))
            return fail("tls_server_config is empty: it needs cert_file and key_file");
        if (config->type != YAML_MAPPING_NODE)
            return fail("tls_server_config must be a mapping with cert_file and key_file");
        static constexpr const char *KEYS[] = {"cert_file",      "key_file",         "client_ca_file",
                                               "client_auth_type", "min_version",    "max_version",
                                               "cipher_suites",  "curve_preferences", "prefer_server_cipher_suites"};
        bool seen[std::size(KEYS)] = {};
        std::string_view min_version = "TLS12", max_version = "TLS13", auth = "NoClientCert";
        std::string_view suites[32], curves[32];
        size_t suite_count = 0, curve_count = 0;
        bool prefer_server = true;
        for (const yaml_node_pair_t *pair = config->data.mapping.pairs.start; pair < config->data.mapping.pairs.top;
             ++pair) {
            const yaml_node_t *k = node(pair->key), *v = node(pair->value);
            if (!k || k->type != YAML_SCALAR_NODE || !v)
                return fail("tls_server_config: the keys must be plain words");
            const std::string_view name = scalar(k);
            size_t which = std::size(KEYS);
            for (size_t i = 0; i < std::size(KEYS); ++i)
                if (name == KEYS[i])
                    which = i;
            if (which == std::size(KEYS))
                return fail("tls_server_config: %.*s is not supported by orvik-exporter", static_cast<int>(name.size()),
                            name.data());
            if (seen[which])
                return fail("tls_server_config: %.*s given twice", static_cast<int>(name.size()), name.data());
            seen[which] = true;
            if (which == 6 || which == 7) {
                if (!words(name, v, which == 6 ? suites : curves, which == 6 ? &suite_count : &curve_count))
                    return false;
                continue;
            }
            if (v->type != YAML_SCALAR_NODE)
                return fail("tls_server_config: %.*s must be %s", static_cast<int>(name.size()), name.data(),
                            which <= 2 ? "a file name" : "a single value");
            const std::string_view text = scalar(v);
            if (which <= 2) {
                if (!path(name, text, which == 0 ? out_->cert_file : which == 1 ? out_->key_file : out_->client_ca_file))
                    return false;
            } else if (which == 3) {
                auth = text;
            } else if (which == 4) {
                min_version = text;
            } else if (which == 5) {
                max_version = text;
            } else if (text == "true" || text == "false") {
                prefer_server = text == "true";
            } else {
                return fail("tls_server_config: prefer_server_cipher_suites must be true or false");
            }
        }
        if (!seen[0] || !seen[1])
            return fail("tls_server_config needs both cert_file and key_file");
        if (!tls_policy(min_version, max_version, auth, suites, suite_count, curves, curve_count, prefer_server))
            return false;
        size_t length = 0;
        if (!read_file(out_->cert_file, out_->cert, sizeof out_->cert, &length))
            return fail("cannot read cert_file %s: %s", out_->cert_file, file_error(errno));
        if (!strstr(out_->cert, "-----BEGIN CERTIFICATE-----"))
            return fail("cert_file %s holds no PEM certificate", out_->cert_file);
        mode_t mode = 0;
        if (!read_file(out_->key_file, out_->key, sizeof out_->key, &length, &mode))
            return fail("cannot read key_file %s: %s", out_->key_file, file_error(errno));
        if (mode & 077)
            orvik_exporter_say(out_->warning, sizeof out_->warning,
                               "key_file %s may be read by its group or by everyone (mode %04o); it should be "
                               "readable by the exporter's user only",
                               out_->key_file, static_cast<unsigned>(mode));
        if (!strstr(out_->key, "-----BEGIN ") || !strstr(out_->key, "PRIVATE KEY-----"))
            return fail("key_file %s holds no PEM private key", out_->key_file);
        if (out_->client_ca_file[0]) {
            if (!read_file(out_->client_ca_file, out_->client_ca, sizeof out_->client_ca, &length))
                return fail("cannot read client_ca_file %s: %s", out_->client_ca_file, file_error(errno));
            if (!strstr(out_->client_ca, "-----BEGIN CERTIFICATE-----"))
                return fail("client_ca_file %s holds no PEM certificate", out_->client_ca_file);
        }
        out_->tls = true;
        return true;
    }

    // The TLS policy as a GnuTLS priority string and a client policy.
    bool tls_policy(std::string_view min_version, std::string_view max_version, std::string_view auth,
                    const std::string_view *suites, size_t suite_count, const std::string_view *curves,
                    size_t curve_count, bool prefer_server)
    {
        static constexpr const char *VERSIONS[] = {"TLS10", "TLS11", "TLS12", "TLS13"};
        static constexpr const char *GNUTLS_VERSIONS[] = {"VERS-TLS1.0", "VERS-TLS1.1", "VERS-TLS1.2", "VERS-TLS1.3"};
        int low = -1, high = -1;
        for (int i = 0; i < 4; ++i) {
            low = min_version == VERSIONS[i] ? i : low;
            high = max_version == VERSIONS[i] ? i : high;
        }
        if (low < 0)
            return fail("tls_server_config: min_version '%.*s' is not one of TLS10, TLS11, TLS12, TLS13",
                        static_cast<int>(min_version.size()), min_version.data());
        if (high < 0)
            return fail("tls_server_config: max_version '%.*s' is not one of TLS10, TLS11, TLS12, TLS13",
                        static_cast<int>(max_version.size()), max_version.data());
        if (low > high)
            return fail("tls_server_config: min_version %.*s is above max_version %.*s",
                        static_cast<int>(min_version.size()), min_version.data(), static_cast<int>(max_version.size()),
                        max_version.data());
        static constexpr struct {
            const char *name;
            orvik_exporter_client_auth policy;
        } POLICIES[] = {{"NoClientCert", orvik_exporter_client_auth::none},
                        {"RequestClientCert", orvik_exporter_client_auth::request},
                        {"RequireAnyClientCert", orvik_exporter_client_auth::require_any},
                        {"VerifyClientCertIfGiven", orvik_exporter_client_auth::verify_if_given},
                        {"RequireAndVerifyClientCert", orvik_exporter_client_auth::require_and_verify}};
        bool known = false;
        for (const auto &p : POLICIES)
            if (auth == p.name) {
                out_->client_auth = p.policy;
                known = true;
            }
        if (!known)
            return fail("tls_server_config: client_auth_type '%.*s' is not one of NoClientCert, RequestClientCert, "
                        "RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert",
                        static_cast<int>(auth.size()), auth.data());
        const bool verifies = out_->client_auth == orvik_exporter_client_auth::verify_if_given ||
                              out_->client_auth == orvik_exporter_client_auth::require_and_verify;
        if (verifies && !out_->client_ca_file[0])
            return fail("tls_server_config: client_auth_type %.*s needs client_ca_file", static_cast<int>(auth.size()),
                        auth.data());
        if (out_->client_auth == orvik_exporter_client_auth::none && out_->client_ca_file[0])
            return fail("tls_server_config: client_ca_file is given without a client_auth_type that asks for a "
                        "certificate");

        std::string priorities = "NORMAL:-VERS-ALL";
        for (int i = high; i >= low; --i)
            priorities += std::string(":+") + GNUTLS_VERSIONS[i];
        if (suite_count) {
            // Go's names of the suites up to TLS 1.2, as GnuTLS parts. A
            // priority string lists key exchanges, ciphers and MACs apart,
            // so the suites given become the union of their parts.
            static constexpr struct {
                const char *name, *kx, *cipher, *mac;
            } SUITES[] = {
                {"TLS_RSA_WITH_AES_128_CBC_SHA", "RSA", "AES-128-CBC", "SHA1"},
                {"TLS_RSA_WITH_AES_256_CBC_SHA", "RSA", "AES-256-CBC", "SHA1"},
                {"TLS_RSA_WITH_AES_128_GCM_SHA256", "RSA", "AES-128-GCM", "AEAD"},
                {"TLS_RSA_WITH_AES_256_GCM_SHA384", "RSA", "AES-256-GCM", "AEAD"},
                {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA", "AES-128-CBC", "SHA1"},
                {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA", "AES-256-CBC", "SHA1"},
                {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA", "AES-128-CBC", "SHA1"},
                {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA", "AES-256-CBC", "SHA1"},
                {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA", "AES-128-GCM", "AEAD"},
                {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA", "AES-256-GCM", "AEAD"},
                {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA", "AES-128-GCM", "AEAD"},
                {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA", "AES-256-GCM", "AEAD"},
                {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
                {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
                {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA", "CHACHA20-POLY1305", "AEAD"},
                {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA", "CHACHA20-POLY1305", "AEAD"},
            };
            std::string kx = ":-KX-ALL", cipher = ":-CIPHER-ALL", mac = ":-MAC-ALL";
            auto add = [](std::string *list, const char *part) {
                const std::string item = std::string(":+") + part;
                if (list->find(item + ":") == std::string::npos && !list->ends_with(item))
                    *list += item;
            };
            for (size_t i = 0; i < suite_count; ++i) {
                bool found = false;
                for (const auto &suite : SUITES)
                    if (suites[i] == suite.name) {
                        add(&kx, suite.kx);
                        add(&cipher, suite.cipher);
                        add(&mac, suite.mac);
                        found = true;
                    }
                if (!found)
                    return fail("tls_server_config: cipher_suites: '%.*s' is not a suite orvik-exporter knows",
                                static_cast<int>(suites[i].size()), suites[i].data());
            }
            // TLS 1.3 keeps its own suites, as in the Prometheus exporters:
            // they are made of ciphers and MACs too.
            if (high == 3) {
                add(&cipher, "AES-128-GCM");
                add(&cipher, "AES-256-GCM");
                add(&cipher, "CHACHA20-POLY1305");
                add(&mac, "AEAD");
            }
            priorities += kx + cipher + mac;
        }
        if (curve_count) {
            static constexpr struct {
                const char *name, *group;
            } CURVES[] = {{"CurveP256", "GROUP-SECP256R1"},
                          {"CurveP384", "GROUP-SECP384R1"},
                          {"CurveP521", "GROUP-SECP521R1"},
                          {"X25519", "GROUP-X25519"}};
            priorities += ":-GROUP-ALL";
            for (size_t i = 0; i < curve_count; ++i) {
                const char *group = nullptr;
                for (const auto &curve : CURVES)
                    if (curves[i] == curve.name)
                        group = curve.group;
                if (!group)
                    return fail("tls_server_config: curve_preferences: '%.*s' is not one of CurveP256, CurveP384, "
                                "CurveP521, X25519",
                                static_cast<int>(curves[i].size()), curves[i].data());
                priorities += std::string(":+") + group;
            }
        }
        if (prefer_server)
            priorities += ":%SERVER_PRECEDENCE";
        if (priorities.size() >= sizeof out_->priorities)
            return fail("tls_server_config: the TLS policy is too long");
        gnutls_priority_t check = nullptr;
        const char *where = nullptr;
        if (gnutls_priority_init(&check, priorities.c_str(), &where) != GNUTLS_E_SUCCESS)
            return fail("tls_server_config: GnuTLS refuses the TLS policy at '%s'", where ? where : "?");
        gnutls_priority_deinit(check);
        memcpy(out_->priorities, priorities.c_str(), priorities.size() + 1);
        return true;
    }

    bool basic_auth_users(const yaml_node_t *users)
    {
        if (null_scalar(users))
            return true;
        if (users->type != YAML_MAPPING_NODE)
            return fail("basic_auth_users must be a mapping of user names to bcrypt hashes");
        for (const yaml_node_pair_t *pair = users->data.mapping.pairs.start; pair < users->data.mapping.pairs.top;
             ++pair) {
            const yaml_node_t *k = node(pair->key), *v = node(pair->value);
            if (!k || k->type != YAML_SCALAR_NODE || !v || v->type != YAML_SCALAR_NODE)
                return fail("basic_auth_users: each entry must be a user name and a bcrypt hash");
            const std::string_view name = scalar(k), hash = scalar(v);
            orvik_exporter_web_user user{};
            if (name.empty() || name.size() >= sizeof user.name || memchr(name.data(), '\0', name.size()) ||
                memchr(name.data(), ':', name.size()))
                return fail("basic_auth_users: '%.*s' is not a usable user name", static_cast<int>(name.size()),
                            name.data());
            memcpy(user.name, name.data(), name.size());
            for (size_t i = 0; i < out_->user_count; ++i)
                if (strcmp(out_->users[i].name, user.name) == 0)
                    return fail("basic_auth_users: user %s given twice", user.name);
            if (!bcrypt_hash(hash))
                return fail("basic_auth_users: the hash of user %s is not a bcrypt hash ($2y$, $2b$ or $2a$)",
                            user.name);
            memcpy(user.hash, hash.data(), hash.size());
            // The cost is checked before crypt ever sees the hash: a cost of
            // 31 would take days of CPU at the start and at every check.
            user.cost = bcrypt_cost(hash);
            if (user.cost < 4 || user.cost > ORVIK_EXPORTER_MAX_BCRYPT_COST)
                return fail("basic_auth_users: the hash of user %s has cost %u; costs from 4 to %u are accepted "
                            "(each step doubles the time of every check)",
                            user.name, user.cost, ORVIK_EXPORTER_MAX_BCRYPT_COST);
            // A hash that crypt refuses (a bad salt) would refuse every
            // password; say so now. Its salt is tried at the lowest cost, so
            // that a load (and a reload, while connections wait to be
            // accepted) takes a millisecond a user, not a check's time.
            char cheap[sizeof user.hash];
            memcpy(cheap, user.hash, sizeof cheap);
            cheap[4] = '0';
            cheap[5] = '4';
            crypt_data data{};
            const char *check = crypt_rn("", cheap, &data, sizeof data);
            if (!check || check[0] == '*')
                return fail("basic_auth_users: the hash of user %s is not a valid bcrypt hash", user.name);
            if (out_->user_count == ORVIK_EXPORTER_MAX_USERS)
                return fail("basic_auth_users: more than %zu users", ORVIK_EXPORTER_MAX_USERS);
            out_->users[out_->user_count++] = user;
        }
        unsigned highest = 0;
        for (size_t i = 0; i < out_->user_count; ++i)
            highest = out_->users[i].cost > highest ? out_->users[i].cost : highest;
        if (highest && !crypt_gensalt_rn("$2y$", highest, nullptr, 0, out_->dummy_setting, sizeof out_->dummy_setting))
            return fail("basic_auth_users: cannot make a bcrypt setting of cost %u", highest);
        return true;
    }

    const char *dir_;
    orvik_exporter_web_config *out_;
    char *error_;
    size_t size_;
    yaml_document_t *document_ = nullptr;
};

}  // namespace

bool orvik_exporter_web_config_parse(const char *text, size_t length, const char *dir, orvik_exporter_web_config *out,
                                     char *error, size_t size)
{
    if (!text || !out)
        return false;
    yaml_parser_t yaml;
    if (!yaml_parser_initialize(&yaml)) {
        orvik_exporter_say(error, size, "cannot parse: out of memory");
        return false;
    }
    yaml_parser_set_input_string(&yaml, reinterpret_cast<const unsigned char *>(text), length);
    yaml_document_t document;
    if (!yaml_parser_load(&yaml, &document)) {
        orvik_exporter_say(error, size, "line %zu: %s", yaml.problem_mark.line + 1,
                           yaml.problem ? yaml.problem : "invalid YAML");
        yaml_parser_delete(&yaml);
        return false;
    }
    document_guard guard{&document};
    // A second document in the same file is refused like any other surprise.
    yaml_document_t next;
    bool more = false;
    if (yaml_parser_load(&yaml, &next)) {
        more = yaml_document_get_root_node(&next) != nullptr;
        yaml_document_delete(&next);
    }
    yaml_parser_delete(&yaml);
    if (more) {
        orvik_exporter_say(error, size, "more than one YAML document");
        return false;
    }
    // Large records: built in place, copied only when complete.
    std::unique_ptr<orvik_exporter_web_config, decltype(&free)> parsed(
        static_cast<orvik_exporter_web_config *>(calloc(1, sizeof(orvik_exporter_web_config))), free);
    if (!parsed) {
        orvik_exporter_say(error, size, "out of memory");
        return false;
    }
    parser p(dir, parsed.get(), error, size);
    if (!p.root(&document))
        return false;
    memcpy(out, parsed.get(), sizeof *out);
    return true;
}

bool orvik_exporter_web_config_load(const char *path, orvik_exporter_web_config *out, char *error, size_t size)
{
    if (!path || !out)
        return false;
    static constexpr size_t MAX_FILE = 65536;
    std::unique_ptr<char[]> text(new char[MAX_FILE]);
    size_t length = 0;
    if (!read_file(path, text.get(), MAX_FILE, &length)) {
        orvik_exporter_say(error, size, "cannot read %s: %s", path, file_error(errno));
        return false;
    }
    char dir[4096];
    const char *slash = strrchr(path, '/');
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else if (slash == path)
        snprintf(dir, sizeof dir, "/");
    else
        snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - path), path);
    char reason[512];
    if (!orvik_exporter_web_config_parse(text.get(), length, dir, out, reason, sizeof reason)) {
        orvik_exporter_say(error, size, "web config file %s: %s", path, reason);
        return false;
    }
    return true;
}

bool orvik_exporter_web_check(const orvik_exporter_web_config *config, const char *user, const char *password)
{
    if (!config || !user || !password)
        return false;
    const orvik_exporter_web_user *found = nullptr;
    for (size_t i = 0; i < config->user_count; ++i)
        if (same_text(config->users[i].name, user))
            found = &config->users[i];
    if (!found) {
        // At least the work of the dearest known user with a wrong password.
        if (config->dummy_setting[0])
            crypt_matches(password, config->dummy_setting);
        return false;
    }
    return crypt_matches(password, found->hash);
}
