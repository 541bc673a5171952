#include "orvik_exporter_http.h"

#include "orvik_exporter_log.h"
#include "orvik_exporter_page.h"
#include "orvik_exporter_process.h"
#include "orvik_sys.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *INDEX_PAGE =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head><meta charset=\"utf-8\"><title>Orvik exporter</title></head>\n"
    "<body>\n"
    "<h1>Orvik exporter</h1>\n"
    "<p>Readings of this machine's Intel GPUs for Prometheus.</p>\n"
    "<p><a href=\"metrics\">Metrics</a></p>\n"
    "</body>\n"
    "</html>\n";

// Room in the table of connections beyond the bound: a connection that was
// cut keeps its entry until the library has closed it.
inline constexpr size_t CLIENT_SLOTS = ORVIK_EXPORTER_MAX_CONNECTIONS * 2;
inline constexpr size_t SOURCES = 64;
inline constexpr size_t VERIFIED = 16;
inline constexpr size_t DIGEST = 32;

using web_ptr = std::shared_ptr<const orvik_exporter_web_config>;

enum class check { none, waiting, passed, failed, paused, busy };

// What a TLS session is set up with: the certificate and key (and the
// client CAs), the priorities and the client policy. Each session sets
// its own at its start and keeps them to its end, so that a reload or a
// renewed certificate changes the next handshakes without pulling them
// from under one in progress.
struct tls_state {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_priority_t priorities = nullptr;
    orvik_exporter_client_auth auth = orvik_exporter_client_auth::none;
    tls_state() = default;
    tls_state(const tls_state &) = delete;
    tls_state &operator=(const tls_state &) = delete;
    ~tls_state()
    {
        if (priorities)
            gnutls_priority_deinit(priorities);
        if (credentials)
            gnutls_certificate_free_credentials(credentials);
    }
};
using tls_ptr = std::shared_ptr<const tls_state>;

// The identity of a file as far as a renewal changes it.
struct file_identity {
    dev_t device;
    ino_t inode;
    off_t size;
    int64_t modified_ns;
    bool operator==(const file_identity &) const = default;
};

// A connection the server accepted and handed to the library. The fields
// are guarded by server::lock.
struct client {
    bool used;
    int fd;
    MHD_Connection *connection;
    // The source (an IPv4 address, or the /64 of an IPv6 one) and its
    // length.
    unsigned char source[16];
    size_t source_length;
    uint64_t accepted_ms;
    // Monotonic time by which the current request must be in; 0 while a
    // request is being answered.
    uint64_t deadline_ms;
    // The connection was shut down (late, or its place taken).
    bool cut;
    // The request now on the connection: where its raw target began and
    // how long it was, as the library's parser saw it before it took the
    // target apart; a control byte in it.
    uintptr_t target;
    size_t target_length;
    bool target_control;
    bool seen;
    // The password check of the request.
    check auth;
    web_ptr web;
    // The TLS session's set-up, and how far its handshake came.
    tls_ptr tls;
    bool hello;
    bool handshaken;
};

// A source with password checks running or waiting.
struct source_state {
    unsigned char source[16];
    size_t source_length;
    unsigned checking;
};

// A credential that passed (or failed) its bcrypt check: a keyed hash of
// the whole Authorization header, never the password.
struct verified {
    unsigned char digest[DIGEST];
    uint64_t generation;
    uint64_t used_ms;
    bool used;
};

// A password check waiting for a thread of its own.
struct check_job {
    client *c;
    MHD_Connection *connection;
    web_ptr web;
    unsigned char digest[DIGEST];
    uint64_t generation;
    char user[256];
    char password[256];
};

// GPUs whose render node sysfs names and /dev/dri lacks, said once each
// until the node is there again.
struct missing_nodes {
    char pci[ORVIK_MAX_GPUS][32];
    size_t count;
};

// What the callbacks work with; it lives on the heap of orvik_exporter_serve.
struct server {
    orvik_exporter_collector *collector = nullptr;
    const orvik_exporter_hooks *hooks = nullptr;
    double start_time = 0;
    bool tls = false;

    // One scrape at a time reads the core: its readers keep state between
    // readings (engine counters, energy counters, the last values) and are
    // not safe to run twice at once.
    std::mutex collect_lock;
    std::string page;
    orvik_exporter_format page_format = orvik_exporter_format::text;
    missing_nodes missing{};

    // Guards what follows.
    std::mutex lock;
    client clients[CLIENT_SLOTS]{};
    source_state sources[SOURCES]{};
    verified cache[VERIFIED]{};
    verified refused[VERIFIED]{};
    web_ptr web;
    uint64_t generation = 1;
    unsigned char hash_key[32]{};
    tls_ptr tls_now;
    // Handshakes that failed since the last line about them, and when that
    // was: one line in ten seconds at most, whatever a scanner does.
    unsigned failed_handshakes = 0;
    uint64_t handshake_logged_ms = 0;
    // The TLS files as last read, checked once a second.
    file_identity tls_files[3]{};
    uint64_t tls_checked_ms = 0;

    // The password checks.
    std::mutex jobs_lock;
    std::condition_variable jobs_ready;
    std::deque<std::unique_ptr<check_job>> jobs;
    unsigned jobs_running = 0;
    bool stopping = false;
    std::vector<std::thread> checkers;
};

uint64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

client *client_of(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<client *>(info->socket_context) : nullptr;
}

MHD_Result queue(MHD_Connection *connection, unsigned status, MHD_Response *response)
{
    MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result answer(MHD_Connection *connection, unsigned status, const char *type, const char *body, size_t size,
                  bool allow = false, bool close = false, const char *retry = nullptr)
{
    MHD_Response *response =
        MHD_create_response_from_buffer(size, const_cast<char *>(body), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (allow)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (retry)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, retry);
    return queue(connection, status, response);
}

MHD_Result answer_text(MHD_Connection *connection, unsigned status, const char *text, bool allow = false,
                       bool close = false, const char *retry = nullptr)
{
    return answer(connection, status, "text/plain; charset=utf-8", text, strlen(text), allow, close, retry);
}

MHD_Result bad_request(MHD_Connection *connection, const char *text)
{
    return answer_text(connection, MHD_HTTP_BAD_REQUEST, text, false, true);
}


// ---- TLS -----------------------------------------------------------------

// The client certificate against client_ca_file, during the handshake. No
// certificate passes here: the policies that need one have GnuTLS refuse
// the handshake without it.
int verify_client(gnutls_session_t session)
{
    unsigned status = 0;
    const int result = gnutls_certificate_verify_peers2(session, &status);
    if (result == GNUTLS_E_NO_CERTIFICATE_FOUND)
        return 0;
    return result == GNUTLS_E_SUCCESS && status == 0 ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

// The set-up of the configuration's TLS; null with a one-line reason.
tls_ptr make_tls(const orvik_exporter_web_config &web, char *error, size_t size)
{
    auto made = std::make_shared<tls_state>();
    if (gnutls_certificate_allocate_credentials(&made->credentials) != GNUTLS_E_SUCCESS) {
        orvik_exporter_say(error, size, "out of memory");
        return nullptr;
    }
    gnutls_datum_t cert{reinterpret_cast<unsigned char *>(const_cast<char *>(web.cert)),
                        static_cast<unsigned>(strlen(web.cert))};
    gnutls_datum_t key{reinterpret_cast<unsigned char *>(const_cast<char *>(web.key)),
                       static_cast<unsigned>(strlen(web.key))};
    if (gnutls_certificate_set_x509_key_mem2(made->credentials, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) {
        orvik_exporter_say(error, size, "cannot use the certificate %s with the key %s", web.cert_file, web.key_file);
        return nullptr;
    }
    if (web.client_ca[0]) {
        gnutls_datum_t ca{reinterpret_cast<unsigned char *>(const_cast<char *>(web.client_ca)),
                          static_cast<unsigned>(strlen(web.client_ca))};
        if (gnutls_certificate_set_x509_trust_mem(made->credentials, &ca, GNUTLS_X509_FMT_PEM) <= 0) {
            orvik_exporter_say(error, size, "client_ca_file %s holds no usable certificate", web.client_ca_file);
            return nullptr;
        }
    }
    if (web.client_auth == orvik_exporter_client_auth::verify_if_given ||
        web.client_auth == orvik_exporter_client_auth::require_and_verify)
        gnutls_certificate_set_verify_function(made->credentials, verify_client);
    if (gnutls_priority_init(&made->priorities, web.priorities, nullptr) != GNUTLS_E_SUCCESS) {
        orvik_exporter_say(error, size, "GnuTLS refuses the TLS policy %s", web.priorities);
        return nullptr;
    }
    made->auth = web.client_auth;
    return made;
}

int64_t identity_ns(const timespec &t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The identities of the configuration's TLS files (zero for a missing one).
void tls_identities(const orvik_exporter_web_config &web, file_identity (&out)[3])
{
    const char *paths[3] = {web.cert_file, web.key_file, web.client_ca_file};
    for (size_t i = 0; i < 3; ++i) {
        out[i] = file_identity{};
        struct stat status {};
        if (paths[i][0] && stat(paths[i], &status) == 0)
            out[i] = {status.st_dev, status.st_ino, status.st_size, identity_ns(status.st_mtim)};
    }
}

// How far a handshake came, for the line about failed ones.
int handshake_seen(gnutls_session_t session, unsigned int type, unsigned when, unsigned int incoming,
                   const gnutls_datum_t *)
{
    auto *connection = static_cast<MHD_Connection *>(gnutls_session_get_ptr(session));
    const MHD_ConnectionInfo *info =
        connection ? MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT) : nullptr;
    auto *c = info ? static_cast<client *>(info->socket_context) : nullptr;
    // (before the hello is taken apart: a refused version ends it there)
    if (c && incoming && when == GNUTLS_HOOK_PRE && type == GNUTLS_HANDSHAKE_CLIENT_HELLO)
        c->hello = true;
    if (c && incoming && when == GNUTLS_HOOK_POST && type == GNUTLS_HANDSHAKE_FINISHED)
        c->handshaken = true;
    return 0;
}

// A session set up as the current TLS configuration says.
void start_session(client *c, MHD_Connection *connection, const tls_ptr &tls)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (!info || !info->tls_session || !tls)
        return;
    auto session = static_cast<gnutls_session_t>(info->tls_session);
    c->tls = tls;
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, tls->credentials);
    gnutls_priority_set(session, tls->priorities);
    gnutls_certificate_request_t request = GNUTLS_CERT_IGNORE;
    switch (tls->auth) {
    case orvik_exporter_client_auth::none:
        break;
    case orvik_exporter_client_auth::request:
    case orvik_exporter_client_auth::verify_if_given:
        request = GNUTLS_CERT_REQUEST;
        break;
    case orvik_exporter_client_auth::require_any:
    case orvik_exporter_client_auth::require_and_verify:
        request = GNUTLS_CERT_REQUIRE;
        break;
    }
    gnutls_certificate_server_set_request(session, request);
    gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_ANY, GNUTLS_HOOK_BOTH, handshake_seen);
}


// ---- Log lines about the readings ----------------------------------------

void reading_changed(void *, const orvik_exporter_gpu *gpu, const orvik_gt *gt, const char *reading, bool failing)
{
    char gt_name[16] = "";
    if (gt)
        snprintf(gt_name, sizeof gt_name, "%u.%u", gt->tile, gt->id);
    if (failing)
        orvik_exporter_log(orvik_exporter_log_level::warn, "a reading started failing", "gpu",
                           gpu->gpu.pci_address, "reading", reading, gt ? "tile_gt" : nullptr, gt_name, nullptr);
    else
        orvik_exporter_log(orvik_exporter_log_level::info, "a reading recovered", "gpu", gpu->gpu.pci_address,
                           "reading", reading, gt ? "tile_gt" : nullptr, gt_name, nullptr);
}

void check_render_nodes(const orvik_exporter_collector *collector, missing_nodes *missing)
{
    for (size_t i = 0; i < collector->count; ++i) {
        const orvik_exporter_gpu *gpu = orvik_exporter_collected(collector, i);
        if (!gpu || !gpu->gpu.render_node[0])
            continue;
        char path[256];
        const bool there = orvik_sys_path(path, sizeof path, "%s", gpu->gpu.render_node) && access(path, F_OK) == 0;
        size_t known = missing->count;
        for (size_t k = 0; k < missing->count; ++k)
            if (strcmp(missing->pci[k], gpu->gpu.pci_address) == 0)
                known = k;
        if (there && known < missing->count) {
            if (known != missing->count - 1)
                memcpy(missing->pci[known], missing->pci[missing->count - 1], sizeof missing->pci[known]);
            --missing->count;
        } else if (!there && known == missing->count && missing->count < ORVIK_MAX_GPUS) {
            snprintf(missing->pci[missing->count++], sizeof missing->pci[0], "%s", gpu->gpu.pci_address);
            orvik_exporter_log(orvik_exporter_log_level::error,
                               "the GPU's render node is listed in sysfs but missing from /dev/dri: engine counters "
                               "and graphics memory cannot be read; map the node into the container (docker run "
                               "--device, or a hostPath volume of /dev/dri in Kubernetes)",
                               "gpu", gpu->gpu.pci_address, "node", gpu->gpu.render_node, nullptr);
        }
    }
}

// ---- Framing -------------------------------------------------------------

// The raw request target, before the library unescapes it and splits off
// the query: a NUL in it would cut the target the handler sees
// ("/metrics\0junk" is "/metrics"), so its length is kept to be compared
// with where the version begins.
void *target_seen(void *data, const char *uri, MHD_Connection *connection)
{
    auto *s = static_cast<server *>(data);
    client *c = client_of(connection);
    if (!c)
        return nullptr;
    std::lock_guard<std::mutex> hold(s->lock);
    c->seen = false;
    c->auth = check::none;
    c->web.reset();
    c->target = reinterpret_cast<uintptr_t>(uri);
    c->target_length = uri ? strlen(uri) : 0;
    c->target_control = false;
    for (size_t i = 0; i < c->target_length; ++i) {
        const auto byte = static_cast<unsigned char>(uri[i]);
        if (byte < 0x20 || byte == 0x7f)
            c->target_control = true;
    }
    return c;
}

struct header_count {
    unsigned content_length;
    bool body;
    bool transfer_encoding;
};

MHD_Result count_header(void *data, MHD_ValueKind, const char *key, const char *value)
{
    auto *count = static_cast<header_count *>(data);
    if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
        ++count->content_length;
        if (!value || strcmp(value, "0") != 0)
            count->body = true;
    } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
        count->transfer_encoding = true;
    }
    return MHD_YES;
}

// Why the request's framing is refused, or null. The library takes the
// first of several Content-Length headers and reads what follows as it
// says, guesses at a Transfer-Encoding it does not know, and hands on a
// target cut at a NUL; each would let two parties read one stream as
// different requests.
const char *framing_fault(const client *c, MHD_Connection *connection, const char *method, const char *version)
{
    for (const char *p = method; *p; ++p)
        if (*p < 'A' || *p > 'Z')
            return "Bad request: the method is not a word.\n";
    // The method ends at the first space (which the library turned into a
    // NUL); a NUL of the client's own ends it earlier.
    const char *end = method + strlen(method);
    const char *target = reinterpret_cast<const char *>(c->target);
    if (target) {
        for (const char *p = end + 1; p < target; ++p)
            if (*p != ' ')
                return "Bad request: a control byte in the request line.\n";
        if (c->target_control)
            return "Bad request: a control byte in the request line.\n";
        // The version follows the target and one space: a shorter target
        // was cut by a NUL.
        if (version && version[0] && reinterpret_cast<uintptr_t>(version) != c->target + c->target_length + 1)
            return "Bad request: a control byte in the request line.\n";
    }
    header_count count{};
    MHD_get_connection_values(connection, MHD_HEADER_KIND, count_header, &count);
    if (count.transfer_encoding)
        return "Bad request: no request here takes a Transfer-Encoding.\n";
    if (count.content_length > 1)
        return "Bad request: more than one Content-Length.\n";
    return nullptr;
}

// ---- Passwords -----------------------------------------------------------

// "Basic" in any case, one or more spaces, then base64 of user:password.
// False for anything else, and for a NUL or other control byte in the
// decoded text (the library's own decoder would cut at a NUL, and
// "user:right\0junk" would pass).
bool basic_credentials(const char *header, char (&user)[256], char (&password)[256])
{
    if (!header || strncasecmp(header, "Basic", 5) != 0 || header[5] != ' ')
        return false;
    const char *p = header + 5;
    while (*p == ' ')
        ++p;
    unsigned char decoded[512];
    size_t length = 0;
    uint32_t bits = 0;
    int have = 0;
    size_t padding = 0;
    for (; *p; ++p) {
        const char ch = *p;
        int value = -1;
        if (ch >= 'A' && ch <= 'Z')
            value = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            value = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            value = ch - '0' + 52;
        else if (ch == '+')
            value = 62;
        else if (ch == '/')
            value = 63;
        else if (ch == '=') {
            ++padding;
            continue;
        } else if (ch == ' ' && p[1] == '\0') {
            continue;
        } else {
            return false;
        }
        if (padding)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        have += 6;
        if (have >= 8) {
            have -= 8;
            if (length == sizeof decoded)
                return false;
            decoded[length++] = static_cast<unsigned char>(bits >> have);
        }
    }
    if (padding > 2)
        return false;
    const unsigned char *colon = static_cast<const unsigned char *>(memchr(decoded, ':', length));
    if (!colon)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (decoded[i] < 0x20 || decoded[i] == 0x7f)
            return false;
    const size_t user_length = static_cast<size_t>(colon - decoded);
    const size_t password_length = length - user_length - 1;
    if (user_length >= sizeof user || password_length >= sizeof password)
        return false;
    memcpy(user, decoded, user_length);
    user[user_length] = '\0';
    memcpy(password, colon + 1, password_length);
    password[password_length] = '\0';
    explicit_bzero(decoded, sizeof decoded);
    return true;
}

bool same_digest(const unsigned char *a, const unsigned char *b)
{
    unsigned char difference = 0;
    for (size_t i = 0; i < DIGEST; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool same_source(const unsigned char *a, size_t a_length, const unsigned char *b, size_t b_length)
{
    return a_length == b_length && memcmp(a, b, a_length) == 0;
}

// The state of a source, made when missing (in the place of one without
// checks; there is always one, as checks wait for at most
// ORVIK_EXPORTER_CHECK_QUEUE).
source_state *source_of(server *s, const client *c)
{
    source_state *idle = nullptr;
    for (source_state &r : s->sources) {
        if (same_source(r.source, r.source_length, c->source, c->source_length))
            return &r;
        if (!r.checking && !idle)
            idle = &r;
    }
    if (!idle)
        return nullptr;
    *idle = source_state{};
    memcpy(idle->source, c->source, c->source_length);
    idle->source_length = c->source_length;
    return idle;
}

// Remembers a credential's digest in a cache of this generation, in the
// place of the least recently used.
void remember(verified (&cache)[VERIFIED], const unsigned char *digest, uint64_t generation)
{
    verified *slot = &cache[0];
    for (verified &v : cache)
        if (!v.used || v.generation != generation) {
            slot = &v;
            break;
        } else if (v.used_ms < slot->used_ms) {
            slot = &v;
        }
    memcpy(slot->digest, digest, DIGEST);
    slot->generation = generation;
    slot->used_ms = monotonic_ms();
    slot->used = true;
}

bool remembered(verified (&cache)[VERIFIED], const unsigned char *digest, uint64_t generation)
{
    for (verified &v : cache)
        if (v.used && v.generation == generation && same_digest(v.digest, digest)) {
            v.used_ms = monotonic_ms();
            return true;
        }
    return false;
}

// Runs the password checks, one at a time on each of its threads, and
// brings their connections back to the library.
void checker(server *s)
{
    for (;;) {
        std::unique_ptr<check_job> job;
        {
            std::unique_lock<std::mutex> hold(s->jobs_lock);
            s->jobs_ready.wait(hold, [s] { return s->stopping || !s->jobs.empty(); });
            if (s->jobs.empty())
                return;
            job = std::move(s->jobs.front());
            s->jobs.pop_front();
            ++s->jobs_running;
        }
        // A stop leaves the waiting checks undone: their requests are
        // refused as busy.
        bool stopping = false;
        {
            std::lock_guard<std::mutex> hold(s->jobs_lock);
            stopping = s->stopping;
        }
        const bool passed = !stopping && orvik_exporter_web_check(job->web.get(), job->user, job->password);
        explicit_bzero(job->password, sizeof job->password);
        {
            std::lock_guard<std::mutex> hold(s->lock);
            if (source_state *source = source_of(s, job->c); source && source->checking)
                --source->checking;
            if (!stopping && job->generation == s->generation)
                remember(passed ? s->cache : s->refused, job->digest, job->generation);
            job->c->auth = stopping ? check::busy : passed ? check::passed : check::failed;
        }
        MHD_resume_connection(job->connection);
        std::lock_guard<std::mutex> hold(s->jobs_lock);
        --s->jobs_running;
        s->jobs_ready.notify_all();
    }
}

// The check of the request's credentials: passed at once when they were
// verified before (whatever the source did since), else a job for the
// checkers (waiting: the connection is suspended until it is done).
check start_check(server *s, client *c, MHD_Connection *connection, const web_ptr &web)
{
    const char *header = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    auto job = std::make_unique<check_job>();
    if (!basic_credentials(header, job->user, job->password))
        return check::failed;
    if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, s->hash_key, sizeof s->hash_key, header, strlen(header),
                         job->digest) != 0) {
        explicit_bzero(job->password, sizeof job->password);
        return check::busy;
    }
    {
        std::lock_guard<std::mutex> hold(s->lock);
        const bool passed = remembered(s->cache, job->digest, s->generation);
        if (passed || remembered(s->refused, job->digest, s->generation)) {
            explicit_bzero(job->password, sizeof job->password);
            return passed ? check::passed : check::failed;
        }
        // Only the expensive work is throttled: a few checks of a source at
        // a time.
        source_state *source = source_of(s, c);
        if (!source || source->checking >= ORVIK_EXPORTER_CHECKS_PER_SOURCE) {
            explicit_bzero(job->password, sizeof job->password);
            return check::paused;
        }
        job->generation = s->generation;
        ++source->checking;
    }
    job->c = c;
    job->connection = connection;
    job->web = web;
    {
        std::lock_guard<std::mutex> hold(s->jobs_lock);
        if (s->stopping || s->jobs.size() + s->jobs_running >= ORVIK_EXPORTER_CHECK_QUEUE) {
            explicit_bzero(job->password, sizeof job->password);
            std::lock_guard<std::mutex> again(s->lock);
            if (source_state *source = source_of(s, c); source && source->checking)
                --source->checking;
            return check::busy;
        }
        {
            std::lock_guard<std::mutex> again(s->lock);
            c->auth = check::waiting;
        }
        // Suspended before the job can finish: a resume must find it so.
        MHD_suspend_connection(connection);
        s->jobs.push_back(std::move(job));
    }
    s->jobs_ready.notify_one();
    return check::waiting;
}

MHD_Result refuse_unauthorized(MHD_Connection *connection)
{
    static constexpr char TEXT[] = "Unauthorized.\n";
    MHD_Response *response = MHD_create_response_from_buffer(sizeof TEXT - 1, const_cast<char *>(TEXT),
                                                             MHD_RESPMEM_PERSISTENT);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    MHD_Result result = MHD_queue_basic_auth_fail_response(connection, "orvik-exporter", response);
    MHD_destroy_response(response);
    return result;
}

// ---- Requests ------------------------------------------------------------

MHD_Result handle(void *data, MHD_Connection *connection, const char *url, const char *method, const char *version,
                  const char *, size_t *upload_size, void **request)
{
    auto *s = static_cast<server *>(data);
    auto *c = static_cast<client *>(*request);
    if (!c)
        return MHD_NO;
    const bool get = strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    const bool head = strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    const bool readable = get || head;
    const bool metrics = strcmp(url, "/metrics") == 0;
    const bool index = strcmp(url, "/") == 0;
    bool first = false;
    check auth;
    web_ptr web;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        first = !c->seen;
        c->seen = true;
        // The head is in: the deadline is met.
        c->deadline_ms = 0;
        if (first)
            c->web = s->web;
        web = c->web;
        auth = c->auth;
    }
    if (first) {
        if (const char *fault = framing_fault(c, connection, method, version))
            return bad_request(connection, fault);
        header_count count{};
        MHD_get_connection_values(connection, MHD_HEADER_KIND, count_header, &count);
        // No request here takes a body: it is refused before it is read,
        // so that nobody can hold a connection by trickling one.
        if (readable && count.body)
            return bad_request(connection, "Bad request: a GET or HEAD here takes no body.\n");
        // A GET or HEAD is answered at the next call, once the library
        // holds the request as whole: an answer now would close the
        // connection that the scraper keeps for its next scrape. Any other
        // method is answered at once, and the library then closes.
        if (readable)
            return MHD_YES;
    }
    if (*upload_size != 0) {
        *upload_size = 0;
        return MHD_YES;
    }
    if (web && web->user_count > 0) {
        if (auth == check::none)
            auth = start_check(s, c, connection, web);
        switch (auth) {
        case check::passed:
            break;
        case check::waiting:
            return MHD_YES;
        case check::paused:
            return answer_text(connection, MHD_HTTP_TOO_MANY_REQUESTS,
                               "Too many password checks from this address at once; try again.\n", false, false, "1");
        case check::busy:
            return answer_text(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many password checks; try again.\n",
                               false, false, "1");
        default:
            return refuse_unauthorized(connection);
        }
    }
    if (!metrics && !index)
        return answer_text(connection, MHD_HTTP_NOT_FOUND, "Not found. The metrics are at /metrics.\n");
    if (!readable)
        return answer_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed.\n", true);
    if (index)
        return answer(connection, MHD_HTTP_OK, "text/html; charset=utf-8", INDEX_PAGE, strlen(INDEX_PAGE));

    const orvik_exporter_format format =
        orvik_exporter_format_for(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT));
    std::lock_guard<std::mutex> hold(s->collect_lock);
    // HEAD reads nothing: a health check must not move counters or count
    // errors. It gets the head of the last page of its format.
    if (head)
        return answer(connection, MHD_HTTP_OK, orvik_exporter_content_type(format),
                      s->page_format == format ? s->page.data() : "", s->page_format == format ? s->page.size() : 0);
    if (s->hooks && s->hooks->before_reading)
        s->hooks->before_reading(s->hooks->data);
    orvik_exporter_collect(s->collector);
    check_render_nodes(s->collector, &s->missing);
    orvik_exporter_process process{};
    orvik_exporter_process_read(&process, s->start_time);
    orvik_exporter_write_page(s->collector, &process, format, &s->page);
    s->page_format = format;
    return answer(connection, MHD_HTTP_OK, orvik_exporter_content_type(format), s->page.data(), s->page.size());
}

// A request answered: a kept connection has the deadline again for its next
// request.
void completed(void *data, MHD_Connection *, void **request, MHD_RequestTerminationCode)
{
    auto *s = static_cast<server *>(data);
    auto *c = static_cast<client *>(*request);
    if (!c)
        return;
    std::lock_guard<std::mutex> hold(s->lock);
    c->deadline_ms = monotonic_ms() + ORVIK_EXPORTER_REQUEST_SECONDS * 1000;
    c->web.reset();
    c->seen = false;
    c->auth = check::none;
    c->target = 0;
}

void notified(void *data, MHD_Connection *connection, void **socket_context, MHD_ConnectionNotificationCode code)
{
    auto *s = static_cast<server *>(data);
    std::lock_guard<std::mutex> hold(s->lock);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info)
            return;
        // The newest entry of the descriptor: an older one was closed.
        for (client &c : s->clients)
            if (c.used && c.fd == info->connect_fd && !c.connection) {
                c.connection = connection;
                *socket_context = &c;
                if (s->tls)
                    start_session(&c, connection, s->tls_now);
            }
        return;
    }
    if (code != MHD_CONNECTION_NOTIFY_CLOSED)
        return;
    if (auto *c = static_cast<client *>(*socket_context)) {
        if (c->tls && c->hello && !c->handshaken) {
            ++s->failed_handshakes;
            const uint64_t now = monotonic_ms();
            if (s->handshake_logged_ms == 0 || now - s->handshake_logged_ms >= 10000) {
                char count[24], address[INET6_ADDRSTRLEN] = "";
                snprintf(count, sizeof count, "%u", s->failed_handshakes);
                if (c->source_length == 4)
                    inet_ntop(AF_INET, c->source, address, sizeof address);
                orvik_exporter_log(orvik_exporter_log_level::warn,
                                   "TLS handshakes failed (version, suites, or a client certificate refused)",
                                   "failed", count, "last_source", address, nullptr);
                s->failed_handshakes = 0;
                s->handshake_logged_ms = now;
            }
        }
        c->tls.reset();
        c->web.reset();
        c->used = false;
        c->connection = nullptr;
        *socket_context = nullptr;
    }
}

// Answers 503 on a connection the server has no room for and closes it.
// What the client sent already is read first: closing with unread data
// would reset the connection and lose the answer.
void refuse_busy(int fd, bool tls)
{
    char discard[4096];
    while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
    }
    if (!tls) {
        static constexpr char BUSY[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Content-Length: 33\r\n"
                                       "Retry-After: 1\r\n"
                                       "Connection: close\r\n"
                                       "\r\n"
                                       "Too many connections; try again.\n";
        (void)!send(fd, BUSY, sizeof BUSY - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
    }
    close(fd);
}

// Where a new connection from source goes, under the lock: a free entry,
// after cutting the connection whose place it takes when the server is
// full; null when it is refused.
client *place_for(server *s, const unsigned char *source, size_t length)
{
    unsigned live = 0, same = 0;
    client *room = nullptr;
    for (client &c : s->clients) {
        if (!c.used) {
            room = room ? room : &c;
            continue;
        }
        if (c.cut)
            continue;
        ++live;
        same += same_source(c.source, c.source_length, source, length);
    }
    if (!room || same >= ORVIK_EXPORTER_MAX_PER_CLIENT)
        return nullptr;
    if (live < ORVIK_EXPORTER_MAX_CONNECTIONS)
        return room;
    // Full: the oldest incomplete request of the source that holds the most
    // connections gives way. A request whose head is in is never cut, and
    // a trickling crowd only ever displaces itself.
    client *victim = nullptr;
    unsigned victim_weight = 0;
    for (client &c : s->clients) {
        if (!c.used || c.cut || c.deadline_ms == 0)
            continue;
        unsigned weight = 0;
        for (const client &o : s->clients)
            weight += o.used && !o.cut && same_source(o.source, o.source_length, c.source, c.source_length);
        if (!victim || weight > victim_weight || (weight == victim_weight && c.accepted_ms < victim->accepted_ms)) {
            victim = &c;
            victim_weight = weight;
        }
    }
    if (!victim || victim_weight <= same)
        return nullptr;
    shutdown(victim->fd, SHUT_RDWR);
    victim->cut = true;
    return room;
}

// Takes the waiting connections: to the library within the bounds, else 503.
void accept_clients(server *s, MHD_Daemon *daemon, int listen_fd, bool tls)
{
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listen_fd, reinterpret_cast<sockaddr *>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        unsigned char key[16];
        const size_t key_length = orvik_exporter_source_key(&address, key);
        const uint64_t now = monotonic_ms();
        client *room = nullptr;
        {
            std::lock_guard<std::mutex> hold(s->lock);
            // An entry of the same descriptor belongs to a connection the
            // library closed already.
            for (client &c : s->clients)
                if (c.used && c.fd == fd)
                    c.fd = -1;
            room = place_for(s, key, key_length);
            if (room) {
                *room = client{};
                room->used = true;
                room->fd = fd;
                memcpy(room->source, key, key_length);
                room->source_length = key_length;
                room->accepted_ms = now;
                room->deadline_ms = now + ORVIK_EXPORTER_REQUEST_SECONDS * 1000;
            }
        }
        if (!room) {
            refuse_busy(fd, tls);
            continue;
        }
        // The library closes the socket itself when it cannot take it.
        if (MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr *>(&address), length) != MHD_YES) {
            std::lock_guard<std::mutex> hold(s->lock);
            if (room->fd == fd && !room->connection)
                room->used = false;
        }
    }
}

// Shuts down the connections past their deadline; the library then finds
// them closed and lets them go. The earliest deadline still ahead, or 0.
uint64_t cut_late_clients(server *s, uint64_t now)
{
    std::lock_guard<std::mutex> hold(s->lock);
    uint64_t next = 0;
    for (client &c : s->clients) {
        if (!c.used || c.cut || c.deadline_ms == 0 || c.fd < 0)
            continue;
        if (now >= c.deadline_ms) {
            shutdown(c.fd, SHUT_RDWR);
            c.cut = true;
        } else if (next == 0 || c.deadline_ms < next) {
            next = c.deadline_ms;
        }
    }
    return next;
}

}  // namespace

size_t orvik_exporter_source_key(const sockaddr_storage *address, unsigned char (&key)[16])
{
    if (address->ss_family == AF_INET) {
        memcpy(key, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, 4);
        return 4;
    }
    if (address->ss_family == AF_INET6) {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&in6)) {
            memcpy(key, in6.s6_addr + 12, 4);
            return 4;
        }
        memcpy(key, in6.s6_addr, 8);
        return 8;
    }
    return 0;
}

int orvik_exporter_open_listener(const orvik_exporter_listen *listen, char *error, size_t size)
{
    if (!listen)
        return -1;
    int family = listen->address.ss_family;
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_storage address = listen->address;
    socklen_t length = listen->length;
    // :PORT on a machine without IPv6: every IPv4 address.
    if (fd < 0 && listen->any && errno == EAFNOSUPPORT) {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        const uint16_t port = reinterpret_cast<const sockaddr_in6 *>(&listen->address)->sin6_port;
        address = {};
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        in4->sin_port = port;
        length = sizeof *in4;
        family = AF_INET;
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0) {
        snprintf(error, size, "cannot listen on %s: %s", listen->text, strerror(errno));
        return -1;
    }
    const int on = 1, off = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // [::]:PORT means IPv6 only; 0.0.0.0:PORT is the way to IPv4, and :PORT
    // to both.
    if (family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, listen->any ? &off : &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0 || ::listen(fd, 64) != 0) {
        const int saved = errno;
        close(fd);
        snprintf(error, size, "cannot listen on %s: %s", listen->text, strerror(saved));
        return -1;
    }
    return fd;
}

void orvik_exporter_socket_name(int fd, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    char text[INET6_ADDRSTRLEN];
    if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        snprintf(out, size, "[%s]:%u", text, ntohs(in6->sin6_port));
    } else if (address.ss_family == AF_INET) {
        const auto *in4 = reinterpret_cast<const sockaddr_in *>(&address);
        inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
        snprintf(out, size, "%s:%u", text, ntohs(in4->sin_port));
    }
}


namespace {

// TLS 1.2 at the least, as the Prometheus exporters offer by default.
constexpr const char *TLS_PRIORITIES = "NORMAL:-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1";

// The web configuration again, at SIGHUP: a bad one is logged and the one
// in use kept.
void reload(server *s, const char *path, const char *why = "web config reloaded")
{
    if (!path || !path[0]) {
        orvik_exporter_log(orvik_exporter_log_level::info, "SIGHUP without a web config file: nothing to read",
                           nullptr);
        return;
    }
    std::unique_ptr<orvik_exporter_web_config, decltype(&free)> fresh(
        static_cast<orvik_exporter_web_config *>(calloc(1, sizeof(orvik_exporter_web_config))), free);
    char error[4400];
    if (!fresh || !orvik_exporter_web_config_load(path, fresh.get(), error, sizeof error)) {
        orvik_exporter_log(orvik_exporter_log_level::error, "web config not reloaded; the one in use is kept",
                           "file", path, "err", fresh ? error : "out of memory", nullptr);
        return;
    }
    if (fresh->tls != s->tls) {
        orvik_exporter_log(orvik_exporter_log_level::error,
                           "web config not reloaded: TLS cannot be turned on or off without a restart", "file",
                           path, nullptr);
        return;
    }
    tls_ptr tls;
    if (fresh->tls) {
        tls = make_tls(*fresh, error, sizeof error);
        if (!tls) {
            orvik_exporter_log(orvik_exporter_log_level::error, "web config not reloaded; the one in use is kept",
                               "file", path, "err", error, nullptr);
            return;
        }
    }
    if (fresh->warning[0])
        orvik_exporter_log(orvik_exporter_log_level::warn, fresh->warning, "file", path, nullptr);
    file_identity identities[3];
    if (fresh->tls)
        tls_identities(*fresh, identities);
    web_ptr next(fresh.release(), free);
    std::lock_guard<std::mutex> hold(s->lock);
    // Credentials verified under other users count no more.
    const bool same_users = s->web && s->web->user_count == next->user_count &&
                            memcmp(s->web->users, next->users, sizeof next->users[0] * next->user_count) == 0;
    if (!same_users)
        ++s->generation;
    s->web = std::move(next);
    if (tls) {
        s->tls_now = std::move(tls);
        memcpy(s->tls_files, identities, sizeof identities);
    }
    orvik_exporter_log(orvik_exporter_log_level::info, why, "file", path, nullptr);
}

// A renewed certificate, key or client CA is taken up within a second:
// the whole web config is read again when one of its files changed.
void check_tls_files(server *s, const char *path)
{
    const uint64_t now = monotonic_ms();
    if (!s->tls || !path || !path[0] || now - s->tls_checked_ms < 1000)
        return;
    s->tls_checked_ms = now;
    web_ptr web;
    file_identity known[3];
    {
        std::lock_guard<std::mutex> hold(s->lock);
        web = s->web;
        memcpy(known, s->tls_files, sizeof known);
    }
    if (!web)
        return;
    file_identity seen[3];
    tls_identities(*web, seen);
    if (seen[0] == known[0] && seen[1] == known[1] && seen[2] == known[2])
        return;
    {
        // Tried once per change: a half-written renewal is tried again when
        // its other file changes.
        std::lock_guard<std::mutex> hold(s->lock);
        memcpy(s->tls_files, seen, sizeof seen);
    }
    reload(s, path, "TLS files changed; web config read again");
}

void stop_checkers(server *s)
{
    {
        std::lock_guard<std::mutex> hold(s->jobs_lock);
        s->stopping = true;
    }
    s->jobs_ready.notify_all();
    for (std::thread &t : s->checkers)
        t.join();
    s->checkers.clear();
}

// Whether a connection still waits for the library to take it back after
// its check (the library must not be stopped while one is suspended).
bool any_waiting(server *s)
{
    std::lock_guard<std::mutex> hold(s->lock);
    for (const client &c : s->clients)
        if (c.used && c.connection) {
            const MHD_ConnectionInfo *info =
                MHD_get_connection_info(c.connection, MHD_CONNECTION_INFO_CONNECTION_SUSPENDED);
            if (info && info->suspended)
                return true;
        }
    return false;
}

}  // namespace

int orvik_exporter_serve(int listen_fd, int signal_fd, orvik_exporter_collector *collector,
                         const orvik_exporter_hooks *hooks, const orvik_exporter_server_config *config)
{
    auto s = std::make_unique<server>();
    s->collector = collector;
    collector->on_failure = reading_changed;
    collector->on_failure_data = nullptr;
    s->hooks = hooks;
    s->start_time = config ? config->start_time : 0;
    if (config && config->web)
        s->web = web_ptr(config->web, free);
    const char *web_path = config ? config->web_config_path : nullptr;
    if (getrandom(s->hash_key, sizeof s->hash_key, 0) != static_cast<ssize_t>(sizeof s->hash_key)) {
        close(listen_fd);
        fputs("orvik-exporter: cannot get random bytes\n", stderr);
        return 1;
    }
    const unsigned idle = hooks && hooks->idle_seconds ? hooks->idle_seconds : ORVIK_EXPORTER_IDLE_SECONDS;
    const orvik_exporter_web_config *web = s->web.get();
    const bool tls = web && web->tls;
    s->tls = tls;
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        close(listen_fd);
        fputs("orvik-exporter: this libmicrohttpd has no TLS\n", stderr);
        return 2;
    }
    // One malloc arena for every thread: glibc gives each thread that
    // allocates an arena of its own, and the page, written on whichever
    // serving thread took the scrape, would stay resident once per thread
    // in their free lists. One scrape at a time writes a page, so the
    // threads hardly ever wait for each other's allocations.
    mallopt(M_ARENA_MAX, 1);
    // The library's threads serve the connections (each of a pool with its
    // own epoll set); this thread accepts them, to answer 503 beyond the
    // bounds and to know each connection's source and deadline. The
    // library's own bound is above the table's and never reached.
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC |
                           MHD_ALLOW_SUSPEND_RESUME | (tls ? MHD_USE_TLS : 0);
    MHD_Daemon *daemon =
        tls ? MHD_start_daemon(flags, 0, nullptr, nullptr, handle, s.get(), MHD_OPTION_THREAD_POOL_SIZE,
                               ORVIK_EXPORTER_SERVING_THREADS, MHD_OPTION_CONNECTION_LIMIT,
                               static_cast<unsigned>(CLIENT_SLOTS + 1), MHD_OPTION_CONNECTION_TIMEOUT, idle,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, ORVIK_EXPORTER_CONNECTION_MEMORY,
                               MHD_OPTION_NOTIFY_COMPLETED, completed, s.get(), MHD_OPTION_NOTIFY_CONNECTION,
                               notified, s.get(), MHD_OPTION_URI_LOG_CALLBACK, target_seen, s.get(),
                               MHD_OPTION_HTTPS_PRIORITIES, TLS_PRIORITIES, MHD_OPTION_HTTPS_MEM_KEY, web->key,
                               MHD_OPTION_HTTPS_MEM_CERT, web->cert, MHD_OPTION_END)
            : MHD_start_daemon(flags, 0, nullptr, nullptr, handle, s.get(), MHD_OPTION_THREAD_POOL_SIZE,
                               ORVIK_EXPORTER_SERVING_THREADS, MHD_OPTION_CONNECTION_LIMIT,
                               static_cast<unsigned>(CLIENT_SLOTS + 1), MHD_OPTION_CONNECTION_TIMEOUT, idle,
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, ORVIK_EXPORTER_CONNECTION_MEMORY,
                               MHD_OPTION_NOTIFY_COMPLETED, completed, s.get(), MHD_OPTION_NOTIFY_CONNECTION,
                               notified, s.get(), MHD_OPTION_URI_LOG_CALLBACK, target_seen, s.get(),
                               MHD_OPTION_END);
    if (!daemon) {
        close(listen_fd);
        if (tls) {
            fprintf(stderr, "orvik-exporter: cannot use the certificate %s with the key %s\n", web->cert_file,
                    web->key_file);
            return 2;
        }
        fputs("orvik-exporter: cannot start the HTTP server\n", stderr);
        return 1;
    }
    if (tls) {
        char error[4400];
        s->tls_now = make_tls(*web, error, sizeof error);
        if (!s->tls_now) {
            MHD_stop_daemon(daemon);
            close(listen_fd);
            fprintf(stderr, "orvik-exporter: %s\n", error);
            return 2;
        }
        tls_identities(*web, s->tls_files);
    }
    for (unsigned i = 0; i < ORVIK_EXPORTER_CHECK_THREADS; ++i)
        s->checkers.emplace_back(checker, s.get());

    if (web) {
        char users[24];
        snprintf(users, sizeof users, "%zu", web->user_count);
        orvik_exporter_log(orvik_exporter_log_level::info, "web config loaded", "file", web_path ? web_path : "",
                           "tls", tls ? "true" : "false", "users", users, nullptr);
    }
    char name[80];
    orvik_exporter_socket_name(listen_fd, name, sizeof name);
    printf("orvik-exporter: serving %s://%s/metrics\n", tls ? "https" : "http", name);
    fflush(stdout);

    int status = 0;
    for (;;) {
        const uint64_t now = monotonic_ms();
        const uint64_t deadline = cut_late_clients(s.get(), now);
        int timeout = 60000;
        if (deadline && deadline - now < static_cast<uint64_t>(timeout))
            timeout = static_cast<int>(deadline - now);
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
        int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            fprintf(stderr, "orvik-exporter: poll: %s\n", strerror(errno));
            status = 1;
            break;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo signal{};
            bool stop = false;
            while (read(signal_fd, &signal, sizeof signal) == static_cast<ssize_t>(sizeof signal)) {
                if (signal.ssi_signo == SIGHUP)
                    reload(s.get(), web_path);
                else
                    stop = true;
            }
            if (stop)
                break;
        }
        cut_late_clients(s.get(), monotonic_ms());
        check_tls_files(s.get(), web_path);
        if (ready > 0 && (fds[1].revents & POLLIN))
            accept_clients(s.get(), daemon, listen_fd, tls);
    }
    // The checks end first and give their connections back; the library
    // takes them back on its threads before it may stop.
    stop_checkers(s.get());
    for (int i = 0; i < 200 && any_waiting(s.get()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    MHD_stop_daemon(daemon);
    close(listen_fd);
    return status;
}
