// Reader of the orvik-monitor-helper line protocol. The helper runs with a
// capability the desktop lacks, so its output is trusted for nothing: every
// line is checked against the frame structure and the data already received,
// and the first deviation refuses the whole stream for good.
#include "orvik_helper_parser.h"

#include "orvik_sriov.h"

#include <cmath>
#include <cstring>

namespace {

// Turns the helper's text lines into samples. The feed function copies a line, cuts it into tokens
// at spaces and lets the parser's state decide what may come next: the header once, then numbered
// frames from begin to end, then the done line. Value lines inside a frame go to feed_value or
// feed_function, which fill the sample held in the parser. The caller gets that sample only when
// its end line finds the seven value bits set and memory_consistent agrees.
enum : int32_t {
    SEEN_TOTAL = 1,
    SEEN_USED = 2,
    SEEN_FREE = 4,
    SEEN_VISIBLE = 8,
    SEEN_PERCENT = 16,
    SEEN_GPU_POWER = 32,
    SEEN_PACKAGE_POWER = 64,
    SEEN_ALL = 127,
};

// A function line is the longest one: its word, number, class, state and busy share.
constexpr size_t MAX_TOKENS = 5;

// Unsigned decimal digits only; leading zeros are fine, overflow is not.
bool parse_number(const char *text, uint64_t *out)
{
    return orvik_parse_decimal(text, UINT64_MAX, out);
}

bool parse_state(const char *text, orvik_state *out)
{
    uint64_t value = 0;
    // The limit has to hold before the cast, so that no number above the last known state becomes
    // an orvik_state.
    if (!parse_number(text, &value) || value > ORVIK_STATE_ERROR)
        return false;
    *out = static_cast<orvik_state>(value);
    return true;
}

bool engine_name(const char *text)
{
    return orvik_helper_engine_name_valid(text, strlen(text));
}

bool valid(orvik_state state)
{
    return state == ORVIK_STATE_VALID;
}

// The memory figures of one frame must agree before the sample leaves the
// parser: the desktop shows them side by side.
bool memory_consistent(const orvik_sample &s)
{
    // Without a valid total a percentage has nothing to refer to, so it must not be valid either.
    // The other amounts are then accepted without comparison.
    if (!valid(s.vram_total.state))
        return !valid(s.vram_percent.state);
    uint64_t total = s.vram_total.value;
    if (total == 0)
        return false;
    if (valid(s.vram_used.state) && s.vram_used.value > total)
        return false;
    if (valid(s.vram_free.state) && s.vram_free.value > total)
        return false;
    if (valid(s.vram_visible.state) && s.vram_visible.value > total)
        return false;
    // used is already known not to exceed total, so the subtraction cannot wrap. With total 100
    // and used 30, only a free amount of 70 passes.
    if (valid(s.vram_used.state) && valid(s.vram_free.state) && s.vram_free.value != total - s.vram_used.value)
        return false;
    if (valid(s.vram_percent.state)) {
        if (!valid(s.vram_used.state))
            return false;
        // The tolerance leaves room for the rounding of the printed text: used 1 of total 3 gives
        // 33.3333..., so "33.333333" passes, while "33.33" is off by about 0.0033 and is refused.
        double expected = static_cast<double>(s.vram_used.value) * 100.0 / static_cast<double>(total);
        if (!(std::fabs(expected - s.vram_percent.value) <= 0.00001))
            return false;
    }
    return true;
}

// Sets the permanent failure and returns the feed result for it, so callers can refuse and leave
// in one statement. Fields already written to the sample need no undoing, because no later line
// can deliver it.
int refuse(orvik_helper_parser *parser)
{
    parser->failed = 1;
    return -1;
}

orvik_size_reading *memory_field(orvik_sample &sample, const char *key, int32_t *bit)
{
    if (strcmp(key, ORVIK_HELPER_KEY_TOTAL) == 0) {
        *bit = SEEN_TOTAL;
        return &sample.vram_total;
    }
    if (strcmp(key, ORVIK_HELPER_KEY_USED) == 0) {
        *bit = SEEN_USED;
        return &sample.vram_used;
    }
    if (strcmp(key, ORVIK_HELPER_KEY_FREE) == 0) {
        *bit = SEEN_FREE;
        return &sample.vram_free;
    }
    if (strcmp(key, ORVIK_HELPER_KEY_VISIBLE) == 0) {
        *bit = SEEN_VISIBLE;
        return &sample.vram_visible;
    }
    return nullptr;
}

// FUNCTION lines: number, class, state, busy share. Functions from 0 on
// without a gap, each class of a function once.
int feed_function(orvik_helper_parser *parser, char **tokens, size_t count)
{
    if (count != 5)
        return refuse(parser);
    orvik_sample &sample = parser->sample;
    uint64_t number = 0;
    orvik_state state = 0;
    double busy = 0.0;
    uint32_t engine_class = 0;
    // An unknown class name runs the index up to ORVIK_FUNCTION_CLASSES, which the check below
    // refuses before it can index busy or shift a bit.
    while (engine_class < ORVIK_FUNCTION_CLASSES && strcmp(tokens[2], orvik_function_class_name(engine_class)) != 0)
        ++engine_class;
    // The limit on the number keeps it inside the functions array. A share whose state is not
    // valid must be written as zero, so no figure travels with a state that denies it.
    if (!orvik_parse_decimal(tokens[1], ORVIK_MAX_FUNCTIONS - 1, &number) ||
        engine_class == ORVIK_FUNCTION_CLASSES || !parse_state(tokens[3], &state) ||
        !orvik::helper::parse_percent(tokens[4], &busy) || (!valid(state) && busy != 0.0))
        return refuse(parser);
    // A number equal to the count opens the next function; otherwise it must be the one opened
    // last. With functions 0 and 1 present, 2 opens a new entry, 1 adds a class, and 0 or 3 is
    // refused.
    if (number == sample.function_count) {
        orvik_function_busy &added = sample.functions[sample.function_count++];
        memset(&added, 0, sizeof added);
        added.function = static_cast<uint32_t>(number);
    } else if (sample.function_count == 0 || number != sample.function_count - 1) {
        return refuse(parser);
    }
    orvik_function_busy &function = sample.functions[number];
    if (function.classes & (1u << engine_class))
        return refuse(parser);
    function.classes |= 1u << engine_class;
    function.busy[engine_class] = {busy, state};
    // One accepted class line is enough to mark the function's counters valid, even if that
    // class's own state is not.
    function.counter_state = ORVIK_STATE_VALID;
    return 0;
}

// MEM, VAL and ENGINE lines: name, state, value.
int feed_value(orvik_helper_parser *parser, char **tokens, size_t count)
{
    orvik_state state = 0;
    if (count != 4 || !parse_state(tokens[2], &state))
        return refuse(parser);
    orvik_sample &sample = parser->sample;

    if (strcmp(tokens[0], ORVIK_HELPER_WORD_MEMORY) == 0) {
        int32_t bit = 0;
        orvik_size_reading *field = memory_field(sample, tokens[1], &bit);
        uint64_t amount = 0;
        // The null test must come first, as bit is set only for a known key. A bit already in seen
        // means the amount came twice in this frame.
        if (!field || (parser->seen & bit) || !parse_number(tokens[3], &amount) || (!valid(state) && amount != 0))
            return refuse(parser);
        *field = {amount, state};
        parser->seen |= bit;
        return 0;
    }

    if (strcmp(tokens[0], ORVIK_HELPER_WORD_VALUE) == 0) {
        double percent = 0.0;
        if (strcmp(tokens[1], ORVIK_HELPER_KEY_PERCENT) != 0 || (parser->seen & SEEN_PERCENT) ||
            !orvik::helper::parse_percent(tokens[3], &percent) || (!valid(state) && percent != 0.0))
            return refuse(parser);
        sample.vram_percent = {percent, state};
        parser->seen |= SEEN_PERCENT;
        return 0;
    }

    if (strcmp(tokens[0], ORVIK_HELPER_WORD_POWER) == 0) {
        int32_t bit = 0;
        orvik_reading *field = nullptr;
        if (strcmp(tokens[1], ORVIK_HELPER_KEY_GPU_POWER) == 0) {
            bit = SEEN_GPU_POWER;
            field = &sample.rapl_gpu_power;
        } else if (strcmp(tokens[1], ORVIK_HELPER_KEY_PACKAGE_POWER) == 0) {
            bit = SEEN_PACKAGE_POWER;
            field = &sample.rapl_package_power;
        }
        double watts = 0.0;
        // An unknown power key leaves field null and is refused here together with repeated,
        // malformed or too large values.
        if (!field || (parser->seen & bit) || !orvik::helper::parse_fixed(tokens[3], ORVIK_HELPER_POWER_MAX, &watts) ||
            (!valid(state) && watts != 0.0))
            return refuse(parser);
        *field = {watts, state};
        parser->seen |= bit;
        return 0;
    }

    if (strcmp(tokens[0], ORVIK_HELPER_WORD_ENGINE) == 0) {
        double busy = 0.0;
        // The engines come before the functions.
        if (!engine_name(tokens[1]) || sample.engine_count >= ORVIK_MAX_ENGINES || sample.function_count > 0 ||
            !orvik::helper::parse_percent(tokens[3], &busy) || (!valid(state) && busy != 0.0))
            return refuse(parser);
        // Names must be unique within a frame; the new entry is counted only after it has been
        // filled.
        for (size_t i = 0; i < sample.engine_count; ++i)
            if (strcmp(sample.engines[i].name, tokens[1]) == 0)
                return refuse(parser);
        orvik_engine &engine = sample.engines[sample.engine_count];
        memset(engine.name, 0, sizeof engine.name);
        memcpy(engine.name, tokens[1], strlen(tokens[1]));
        engine.busy = {busy, state};
        ++sample.engine_count;
        return 0;
    }

    return refuse(parser);
}

}  // namespace

namespace orvik::helper {

int parse_percent(const char *text, double *out)
{
    return parse_fixed(text, 100.0, out);
}

// Builds the number digit by digit: for "25.5" value goes 2, 25, then 25 + 5 * 0.1. Signs,
// exponents and spaces are refused, and *out is written only on success.
int parse_fixed(const char *text, double limit, double *out)
{
    double value = 0.0;
    double scale = 0.1;
    size_t digits = 0;
    size_t fraction_digits = 0;
    bool point = false;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (c == '.') {
            // A point needs a digit before it, so ".5" is refused, as is a second point.
            if (point || digits == 0)
                return 0;
            point = true;
        } else if (c >= '0' && c <= '9') {
            double digit = c - '0';
            if (point) {
                value += digit * scale;
                scale *= 0.1;
                ++fraction_digits;
            } else {
                value = value * 10.0 + digit;
            }
            ++digits;
            // Testing after each digit stops an overlong number early, before it can grow towards
            // infinity.
            if (value > limit)
                return 0;
        } else {
            return 0;
        }
    }
    // Refuses the empty text and a point with nothing after it, such as "5.".
    if (digits == 0 || (point && fraction_digits == 0) || !std::isfinite(value))
        return 0;
    *out = value;
    return 1;
}

}  // namespace orvik::helper

void orvik_helper_parser_init(orvik_helper_parser *parser, const char *pci_address, orvik_driver driver)
{
    if (!parser)
        return;
    // Zeroing also sets last_sequence to 0, so the first frame must carry number 1, and it leaves
    // the copied address terminated.
    memset(parser, 0, sizeof *parser);
    // Only the length is checked here; the client has matched the pattern.
    if (!pci_address || strnlen(pci_address, 13) != 12 ||
        (driver != ORVIK_DRIVER_I915 && driver != ORVIK_DRIVER_XE)) {
        parser->failed = 1;
        return;
    }
    memcpy(parser->pci_address, pci_address, 12);
    parser->driver = driver;
}

int orvik_helper_parser_feed(orvik_helper_parser *parser, const char *line, orvik_sample *out)
{
    if (!parser)
        return -1;
    // A missing line or output counts as a broken stream and fails the parser for good, unlike a
    // null parser, which has nowhere to record it.
    if (!line || !out)
        return refuse(parser);
    if (parser->failed)
        return -1;
    if (parser->done)
        return refuse(parser);

    // The scan stops one byte past the limit, so an overlong or unterminated line is noticed
    // without reading further, and the copy plus its terminator fits the buffer.
    size_t length = strnlen(line, ORVIK_HELPER_LINE_MAX + 1);
    if (length < 1 || length > ORVIK_HELPER_LINE_MAX)
        return refuse(parser);
    char buffer[ORVIK_HELPER_LINE_MAX + 1];
    memcpy(buffer, line, length);
    if (buffer[length - 1] == '\n')
        --length;
    buffer[length] = '\0';
    if (length == 0)
        return refuse(parser);
    for (size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(buffer[i]);
        // Only printable ASCII passes; a tab, a carriage return or a second line feed refuses the
        // line.
        if (c < 0x20 || c > 0x7E)
            return refuse(parser);
    }

    char *tokens[MAX_TOKENS];
    size_t count = 0;
    for (char *p = buffer; *p;) {
        // Overwriting the spaces ends the token before them, so the tokens are strings inside
        // buffer and last only for this call.
        while (*p == ' ')
            *p++ = '\0';
        if (!*p)
            break;
        if (count == MAX_TOKENS)
            return refuse(parser);
        tokens[count++] = p;
        while (*p && *p != ' ')
            ++p;
    }
    if (count == 0)
        return refuse(parser);

    uint64_t number = 0;
    if (!parser->header_seen) {
        // count is tested first here and in the branches below, because entries of tokens beyond
        // it are not set.
        if (count != 2 || strcmp(tokens[0], ORVIK_HELPER_WORD_HEADER) != 0 || !parse_number(tokens[1], &number) ||
            number != ORVIK_HELPER_PROTOCOL_VERSION)
            return refuse(parser);
        parser->header_seen = 1;
        return 0;
    }

    if (strcmp(tokens[0], ORVIK_HELPER_WORD_BEGIN) == 0) {
        // The test against UINT64_MAX keeps last_sequence + 1 from wrapping to 0. Frames cannot
        // nest or skip a number, and each must name the address and driver given to init.
        if (count != 4 || parser->in_frame || parser->last_sequence == UINT64_MAX ||
            !parse_number(tokens[1], &number) || number != parser->last_sequence + 1 ||
            strcmp(tokens[2], parser->pci_address) != 0 || strcmp(tokens[3], orvik_driver_name(parser->driver)) != 0)
            return refuse(parser);
        // Starts from a fresh sample and an empty seen, so nothing of the previous frame can fill
        // a gap in this one.
        orvik_monitor_init(&parser->sample);
        parser->last_sequence = number;
        parser->seen = 0;
        parser->in_frame = 1;
        return 0;
    }

    if (strcmp(tokens[0], ORVIK_HELPER_WORD_DONE) == 0) {
        if (count != 2 || parser->in_frame || !parse_number(tokens[1], &number) || number != parser->last_sequence)
            return refuse(parser);
        parser->done = 1;
        return 2;
    }

    if (!parser->in_frame)
        return refuse(parser);

    if (strcmp(tokens[0], ORVIK_HELPER_WORD_END) == 0) {
        // The end line repeats the number of its begin line. Engine and function lines are
        // optional, as seen does not track them.
        if (count != 2 || !parse_number(tokens[1], &number) || number != parser->last_sequence ||
            parser->seen != SEEN_ALL || !memory_consistent(parser->sample))
            return refuse(parser);
        *out = parser->sample;
        parser->in_frame = 0;
        return 1;
    }

    if (strcmp(tokens[0], ORVIK_HELPER_WORD_FUNCTION) == 0)
        return feed_function(parser, tokens, count);
    return feed_value(parser, tokens, count);
}
