// The web configuration file: what it accepts, what it refuses and why,
// and the password check against bcrypt hashes.
#include "orvik_exporter_web.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// A bcrypt hash of password at the lowest cost, with the prefix given.
std::string bcrypt(const char *password, const char *prefix = "$2y$")
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn(prefix, 4, nullptr, 0, salt, sizeof salt))
        return {};
    crypt_data data{};
    const char *hash = crypt_rn(password, salt, &data, sizeof data);
    return hash && hash[0] != '*' ? hash : "";
}

struct config_deleter {
    void operator()(orvik_exporter_web_config *c) const { free(c); }
};
using config_ptr = std::unique_ptr<orvik_exporter_web_config, config_deleter>;

config_ptr new_config()
{
    return config_ptr(static_cast<orvik_exporter_web_config *>(calloc(1, sizeof(orvik_exporter_web_config))));
}

class WebConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orvik-web-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        write("cert.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
        write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
        write("plain.txt", "not a certificate\n");
    }
    void TearDown() override
    {
        for (const char *name : {"cert.pem", "key.pem", "plain.txt"})
            unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    void write(const char *name, const std::string &text)
    {
        FILE *file = fopen((dir + "/" + name).c_str(), "we");
        ASSERT_TRUE(file);
        fwrite(text.data(), 1, text.size(), file);
        fclose(file);
    }
    bool parse(const std::string &text, orvik_exporter_web_config *out, std::string *error)
    {
        char reason[512] = "";
        const bool ok = orvik_exporter_web_config_parse(text.data(), text.size(), dir.c_str(), out, reason,
                                                        sizeof reason);
        *error = reason;
        return ok;
    }
    std::string dir;
};

TEST_F(WebConfig, Accepted)
{
    const std::string hash = bcrypt("secret");
    ASSERT_EQ(hash.size(), 60u);
    const struct {
        std::string text;
        bool tls;
        size_t users;
    } cases[] = {
        {"", false, 0},
        {"# nothing configured\n", false, 0},
        {"basic_auth_users:\n", false, 0},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n", true, 0},
        {"tls_server_config: {cert_file: '" + dir + "/cert.pem', key_file: \"key.pem\"}\n", true, 0},
        {"basic_auth_users:\n  prometheus: " + hash + "\n  other: '" + bcrypt("x", "$2b$") + "'\n", false, 2},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\nbasic_auth_users:\n  a: " + hash + "\n",
         true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        config_ptr config = new_config();
        std::string error;
        ASSERT_TRUE(parse(c.text, config.get(), &error)) << error;
        EXPECT_EQ(config->tls, c.tls);
        EXPECT_EQ(config->user_count, c.users);
        if (c.tls) {
            EXPECT_EQ(std::string(config->cert_file), dir + "/cert.pem");
            EXPECT_NE(std::string(config->key).find("PRIVATE KEY"), std::string::npos);
        }
    }
}

// The TLS policy as GnuTLS priorities: TLS 1.2 at the least by default,
// the server's order of suites unless turned off.
TEST_F(WebConfig, TlsPolicy)
{
    const std::string base = "tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n";
    const struct {
        std::string extra;
        const char *priorities;
        orvik_exporter_client_auth auth;
    } cases[] = {
        {"", "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:%SERVER_PRECEDENCE", orvik_exporter_client_auth::none},
        {"  min_version: TLS10\n  max_version: TLS11\n  prefer_server_cipher_suites: false\n",
         "NORMAL:-VERS-ALL:+VERS-TLS1.1:+VERS-TLS1.0", orvik_exporter_client_auth::none},
        {"  min_version: TLS13\n", "NORMAL:-VERS-ALL:+VERS-TLS1.3:%SERVER_PRECEDENCE",
         orvik_exporter_client_auth::none},
        {"  max_version: TLS12\n  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, "
         "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n",
         "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:+ECDHE-ECDSA:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:-MAC-ALL:"
         "+AEAD:%SERVER_PRECEDENCE",
         orvik_exporter_client_auth::none},
        {"  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA]\n",
         "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:-CIPHER-ALL:+AES-128-CBC:+AES-128-GCM:"
         "+AES-256-GCM:+CHACHA20-POLY1305:-MAC-ALL:+SHA1:+AEAD:%SERVER_PRECEDENCE",
         orvik_exporter_client_auth::none},
        {"  curve_preferences: [X25519, CurveP384]\n",
         "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP384R1:%SERVER_PRECEDENCE",
         orvik_exporter_client_auth::none},
        {"  client_auth_type: RequestClientCert\n", nullptr, orvik_exporter_client_auth::request},
        {"  client_auth_type: RequireAnyClientCert\n", nullptr, orvik_exporter_client_auth::require_any},
        {"  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: cert.pem\n", nullptr,
         orvik_exporter_client_auth::verify_if_given},
        {"  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: cert.pem\n", nullptr,
         orvik_exporter_client_auth::require_and_verify},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.extra);
        config_ptr config = new_config();
        std::string error;
        ASSERT_TRUE(parse(base + c.extra, config.get(), &error)) << error;
        if (c.priorities) {
            EXPECT_EQ(std::string(config->priorities), c.priorities);
        }
        EXPECT_EQ(config->client_auth, c.auth);
        EXPECT_EQ(config->client_ca[0] != '\0', c.auth == orvik_exporter_client_auth::verify_if_given ||
                                                    c.auth == orvik_exporter_client_auth::require_and_verify);
    }
}

TEST_F(WebConfig, Refused)
{
    const std::string hash = bcrypt("secret");
    const struct {
        std::string text;
        const char *reason;
    } cases[] = {
        {"tls_server_config: [a, b]\n", "must be a mapping"},
        {"- a\n- b\n", "must hold a mapping"},
        {"tls_server_config:\n", "tls_server_config is empty"},
        {"tls_server_config:\n  cert_file: cert.pem\n", "needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  client_auth_type: RequireAndVerifyClientCert\n",
         "client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  client_ca_file: cert.pem\n",
         "client_ca_file is given without a client_auth_type"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  client_auth_type: Always\n",
         "client_auth_type 'Always' is not one of"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  min_version: TLS9\n",
         "min_version 'TLS9' is not one of"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  min_version: TLS13\n  max_version: TLS12\n",
         "min_version TLS13 is above max_version TLS12"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  cipher_suites: [TLS_NULL]\n",
         "cipher_suites: 'TLS_NULL' is not a suite"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  cipher_suites: TLS_RSA_WITH_AES_128_CBC_SHA\n",
         "cipher_suites must be a list"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  curve_preferences: [P256]\n",
         "curve_preferences: 'P256' is not one of"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  prefer_server_cipher_suites: yes\n",
         "must be true or false"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: key.pem\n  client_allowed_sans: [a]\n",
         "client_allowed_sans is not supported"},
        {"tls_server_config:\n  cert_file: missing.pem\n  key_file: key.pem\n", "cannot read cert_file"},
        {"tls_server_config:\n  cert_file: plain.txt\n  key_file: key.pem\n", "holds no PEM certificate"},
        {"tls_server_config:\n  cert_file: cert.pem\n  key_file: cert.pem\n", "holds no PEM private key"},
        {"tls_server_config:\n  cert_file: cert.pem\n  cert_file: cert.pem\n  key_file: key.pem\n", "given twice"},
        {"tls_server_config:\n  cert_file: [cert.pem]\n  key_file: key.pem\n", "must be a file name"},
        {"tls_server_config:\n  cert_file: ''\n  key_file: key.pem\n", "cert_file is empty"},
        {"http_server_config:\n  http2: false\n", "http_server_config is not supported"},
        {"basic_auth_user:\n  a: " + hash + "\n", "unknown key 'basic_auth_user'"},
        {"basic_auth_users:\n  a: secret\n", "not a bcrypt hash"},
        {"basic_auth_users:\n  a: $1$abc$def\n", "not a bcrypt hash"},
        // Costs crypt refuses, and costs that would take seconds a check
        // (refused before crypt sees them).
        {"basic_auth_users:\n  a: $2y$99" + hash.substr(6) + "\n", "has cost 99; costs from 4 to 12"},
        {"basic_auth_users:\n  a: $2y$31" + hash.substr(6) + "\n", "has cost 31"},
        {"basic_auth_users:\n  a: $2y$13" + hash.substr(6) + "\n", "has cost 13"},
        {"basic_auth_users:\n  a: $2y$03" + hash.substr(6) + "\n", "has cost 3"},
        // A bad salt character.
        {"basic_auth_users:\n  a: " + hash.substr(0, 7) + "!" + hash.substr(8) + "\n", "not a valid bcrypt hash"},
        {"basic_auth_users:\n  a: " + hash + "\n  a: " + hash + "\n", "user a given twice"},
        {"basic_auth_users:\n  'a:b': " + hash + "\n", "not a usable user name"},
        {"basic_auth_users: [a]\n", "must be a mapping"},
        {"basic_auth_users:\n  a: [x]\n", "each entry"},
        {"basic_auth_users:\n  a: " + hash + "\nbasic_auth_users:\n  b: " + hash + "\n", "given twice"},
        {"tls_server_config: {cert_file: cert.pem\n", "line"},
        {"a: b\n---\nc: d\n", "more than one YAML document"},
        {"\t- tab\n", "line 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        config_ptr config = new_config();
        config->user_count = 77;
        std::string error;
        EXPECT_FALSE(parse(c.text, config.get(), &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(config->user_count, 77u) << "left as it was";
    }
    // The file's own name leads the reason; a file that is not there says so.
    config_ptr config = new_config();
    char error[512] = "";
    EXPECT_FALSE(orvik_exporter_web_config_load((dir + "/none.yml").c_str(), config.get(), error, sizeof error));
    EXPECT_EQ(std::string(error), "cannot read " + dir + "/none.yml: No such file or directory");
}

TEST_F(WebConfig, Passwords)
{
    const std::string text = "basic_auth_users:\n  prometheus: " + bcrypt("secret") + "\n  b: " +
                             bcrypt("other", "$2b$") + "\n";
    config_ptr config = new_config();
    std::string error;
    ASSERT_TRUE(parse(text, config.get(), &error)) << error;
    const struct {
        const char *user;
        const char *password;
        bool ok;
    } cases[] = {
        {"prometheus", "secret", true},
        {"prometheus", "secret", true},  // the second time from the kept match
        {"prometheus", "Secret", false},
        {"prometheus", "secret ", false},
        {"prometheus", "", false},
        {"b", "other", true},
        {"b", "secret", false},
        {"nobody", "secret", false},
        {"", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.user) + ":" + c.password);
        EXPECT_EQ(orvik_exporter_web_check(config.get(), c.user, c.password), c.ok);
    }
    EXPECT_FALSE(orvik_exporter_web_check(config.get(), nullptr, "secret"));
}

// An unknown user is checked against a setting of the highest cost of the
// users, so that it takes as long as the dearest known one.
TEST_F(WebConfig, UnknownUsersCostTheHighestCost)
{
    const struct {
        std::vector<unsigned> costs;
        const char *prefix;
    } cases[] = {
        {{4}, "$2y$04$"},
        {{4, 6}, "$2y$06$"},
        {{6, 4, 5}, "$2y$06$"},
        {{}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        std::string text = "basic_auth_users:\n";
        for (size_t i = 0; i < c.costs.size(); ++i) {
            char salt[CRYPT_GENSALT_OUTPUT_SIZE];
            ASSERT_TRUE(crypt_gensalt_rn("$2y$", c.costs[i], nullptr, 0, salt, sizeof salt));
            crypt_data data{};
            text += "  user" + std::to_string(i) + ": " + crypt_rn("pw", salt, &data, sizeof data) + "\n";
        }
        config_ptr config = new_config();
        std::string error;
        ASSERT_TRUE(parse(text, config.get(), &error)) << error;
        EXPECT_EQ(std::string(config->dummy_setting).substr(0, 7), c.prefix);
        EXPECT_EQ(std::string(config->dummy_setting).size(), c.costs.empty() ? 0u : 29u);
        EXPECT_FALSE(orvik_exporter_web_check(config.get(), "nobody", "pw"));
    }
}

}  // namespace
