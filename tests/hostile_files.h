// What may sit in place of a sysfs attribute file, for the tests of every
// layer that reads attributes: a regular file, and the things a reader must
// refuse without blocking.
#pragma once

#include "sim.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace orvik_test {

// What sits in place of an attribute file.
enum class Kind { regular, fifo, link, directory, zero_byte };

inline const struct {
    Kind kind;
    const char *what;
} kinds[] = {
    {Kind::regular, "a regular file"},
    {Kind::fifo, "a FIFO"},
    {Kind::link, "a link to a regular file"},
    {Kind::directory, "a directory"},
    {Kind::zero_byte, "a text with a zero byte"},
};

// Puts kind in place of the attribute at absolute; content is what a
// regular file (and the link's target) holds.
inline void place(const sim::Tree &tree, const std::string &absolute, Kind kind, const std::string &content)
{
    tree.remove(absolute);
    switch (kind) {
    case Kind::regular:
        tree.write(absolute, content, 0444);
        break;
    case Kind::fifo:
        ASSERT_EQ(mkfifo(tree.path(absolute).c_str(), 0644), 0) << absolute;
        break;
    case Kind::link:
        tree.write(absolute + ".real", content, 0444);
        tree.symlink(absolute.substr(absolute.rfind('/') + 1) + ".real", absolute);
        break;
    case Kind::directory:
        tree.mkdir(absolute);
        break;
    case Kind::zero_byte:
        // "300\0junk\n": a reader that stops at the zero byte sees 300
        tree.write(absolute, content.substr(0, content.find('\n')) + std::string("\0junk", 5) +
                                 content.substr(std::min(content.find('\n'), content.size())),
                   0444);
        break;
    }
}

}  // namespace orvik_test
