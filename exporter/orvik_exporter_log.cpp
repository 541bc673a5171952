#include "orvik_exporter_log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

orvik_exporter_log_level threshold = orvik_exporter_log_level::info;
orvik_exporter_log_format style = orvik_exporter_log_format::logfmt;

const char *level_name(orvik_exporter_log_level level)
{
    switch (level) {
    case orvik_exporter_log_level::debug:
        return "debug";
    case orvik_exporter_log_level::info:
        return "info";
    case orvik_exporter_log_level::warn:
        return "warn";
    case orvik_exporter_log_level::error:
        break;
    }
    return "error";
}

// A value in logfmt: bare when it has no space, quote, equals sign or
// control character, else quoted with escapes.
void logfmt_value(std::string *line, const char *value)
{
    bool bare = value[0] != '\0';
    for (const char *p = value; *p && bare; ++p)
        bare = static_cast<unsigned char>(*p) > 0x20 && *p != '"' && *p != '=' && *p != 0x7f;
    if (bare) {
        *line += value;
        return;
    }
    *line += '"';
    for (const char *p = value; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            *line += '\\';
            *line += *p;
        } else if (c == '\n') {
            *line += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            *line += escape;
        } else {
            *line += *p;
        }
    }
    *line += '"';
}

void json_value(std::string *line, const char *value)
{
    *line += '"';
    for (const char *p = value; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            *line += '\\';
            *line += *p;
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            *line += escape;
        } else {
            *line += *p;
        }
    }
    *line += '"';
}

void field(std::string *line, const char *key, const char *value, bool first)
{
    if (style == orvik_exporter_log_format::json) {
        *line += first ? "{" : ",";
        json_value(line, key);
        *line += ':';
        json_value(line, value);
    } else {
        if (!first)
            *line += ' ';
        *line += key;
        *line += '=';
        logfmt_value(line, value);
    }
}

}  // namespace

void orvik_exporter_log_setup(orvik_exporter_log_level level, orvik_exporter_log_format format)
{
    threshold = level;
    style = format;
}

bool orvik_exporter_log_enabled(orvik_exporter_log_level level)
{
    return static_cast<int>(level) >= static_cast<int>(threshold);
}

void orvik_exporter_log(orvik_exporter_log_level level, const char *message, ...)
{
    if (!orvik_exporter_log_enabled(level))
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[96];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
    std::string line;
    line.reserve(256);
    field(&line, "ts", stamp, true);
    field(&line, "level", level_name(level), false);
    field(&line, "msg", message ? message : "", false);
    va_list args;
    va_start(args, message);
    for (;;) {
        const char *key = va_arg(args, const char *);
        if (!key)
            break;
        const char *value = va_arg(args, const char *);
        field(&line, key, value ? value : "", false);
    }
    va_end(args);
    if (style == orvik_exporter_log_format::json)
        line += '}';
    line += '\n';
    // One write: standard error is shared by the serving threads.
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

bool orvik_exporter_log_level_from(const char *text, orvik_exporter_log_level *out)
{
    static constexpr struct {
        const char *name;
        orvik_exporter_log_level level;
    } LEVELS[] = {{"debug", orvik_exporter_log_level::debug},
                  {"info", orvik_exporter_log_level::info},
                  {"warn", orvik_exporter_log_level::warn},
                  {"error", orvik_exporter_log_level::error}};
    for (const auto &l : LEVELS)
        if (text && strcmp(text, l.name) == 0) {
            *out = l.level;
            return true;
        }
    return false;
}

bool orvik_exporter_log_format_from(const char *text, orvik_exporter_log_format *out)
{
    if (text && strcmp(text, "logfmt") == 0) {
        *out = orvik_exporter_log_format::logfmt;
        return true;
    }
    if (text && strcmp(text, "json") == 0) {
        *out = orvik_exporter_log_format::json;
        return true;
    }
    return false;
}
