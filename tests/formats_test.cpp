// The rules of each file format, read back from what a run wrote, so that
// a wrong expected file cannot hide a fault.
#include "harness.h"

#include <algorithm>

namespace {

// The text is copied out before the scratch folder is removed on return, so the caller can keep it
// after the files are gone.
std::string written(const std::string &program, const std::string &file) {
    scratch where;
    run_result result = run(program, where);
    // EXPECT and not ASSERT, since ASSERT can only return from a void function; after a failed run
    // the caller still gets whatever text is there.
    EXPECT_EQ(result.status, 0);
    return slurp(where.work() / file);
}

// Lines without their ends; every line, the last too, must have one.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    const std::string end = line_end();
    std::size_t from = 0;
    // After the loop, from stands just past the last line end found, so it equals the text's size
    // only when nothing follows that end. Empty text passes with no lines, which is why callers
    // assert that there are some.
    for (std::size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size())
        lines.push_back(text.substr(from, at - from));
    EXPECT_EQ(from, text.size()) << "text after the last line end";
    // Catches "\r\n" where the build should write "\n", and a doubled '\r' where it should write
    // "\r\n".
    for (const std::string &line : lines)
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    return lines;
}

// Items split at single spaces; no leading, trailing or double space.
std::vector<std::string> items(const std::string &line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at;; from = at + 1) {
        at = line.find(' ', from);
        // At the last item at is npos, and substr cuts the huge count down to the rest of the
        // line. "3  5" gives "3", "" and "5", and the empty one fails; an empty line gives one
        // empty item, which fails too.
        out.push_back(line.substr(from, at - from));
        EXPECT_FALSE(out.back().empty()) << "stray space in \"" << line << '"';
        if (at == std::string::npos)
            break;
    }
    return out;
}

// The whole item as a number in lo..hi, or lo - 1 when it is none.
long number(const std::string &item, long lo, long hi) {
    // At most nine digits, so that stol cannot overflow even a 32-bit long. Signs and leading
    // zeros are refused, but "0" alone passes.
    if (item.empty() || item.size() > 9 ||
        !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (item.size() > 1 && item[0] == '0')) {
        ADD_FAILURE() << "not a plain number: \"" << item << '"';
        return lo - 1;
    }
    long n = std::stol(item);
    // A number out of range fails the test but is still returned as it is, so callers check it
    // against the line count before they index with it.
    EXPECT_GE(n, lo) << item;
    EXPECT_LE(n, hi) << item;
    return n;
}

// The first and last letters stay and those between are sorted: "dcbae" becomes "dabce". Words of
// up to three letters come back unchanged, and the size check keeps the iterators valid for an
// empty word.
std::string inner_sorted(std::string word) {
    if (word.size() > 1)
        std::sort(word.begin() + 1, word.end() - 1);
    return word;
}

// True when exactly one position differs and holds the next letter, with 'z' going round to 'a':
// "abz" to "aba" passes, while "abc" to "bcc" moves two letters and fails, as do equal words.
bool one_letter_moved_on(const std::string &from, const std::string &to) {
    if (from.size() != to.size())
        return false;
    int moved = 0;
    for (std::size_t i = 0; i < from.size(); i++) {
        if (from[i] == to[i])
            continue;
        if (to[i] != (from[i] == 'z' ? 'a' : from[i] + 1))
            return false;
        moved++;
    }
    return moved == 1;
}

TEST(Scrivlet, CasesFollowTheScrambleRules) {
    NEED_PROGRAM("scrivlet");
    std::vector<std::string> lines = lines_of(written("scrivlet", "10.in"));
    // One count line and two lines for each of ten cases; being exact, this also keeps every index
    // below in bounds.
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "10");
    int moved_words = 0;
    for (int c = 0; c < 10; c++) {
        std::vector<std::string> first = items(lines[1 + 2 * c]);
        std::vector<std::string> second = items(lines[2 + 2 * c]);
        // Stops the test here, since the loop reads second[j] for each j of first.
        ASSERT_EQ(first.size(), second.size()) << "case " << c + 1;
        EXPECT_LE(first.size(), 100u);
        for (std::size_t j = 0; j < first.size(); j++) {
            const std::string &a = first[j], &b = second[j];
            EXPECT_GE(a.size(), 1u);
            EXPECT_LE(a.size(), 20u);
            EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](char ch) {
                return ch >= 'a' && ch <= 'z';
            })) << a;
            // The sorted form is tried first. A word with one letter moved on can never match it,
            // because sorting keeps the same letters.
            if (b == inner_sorted(a))
                continue;
            // Cases 1, 4, 7 and 10 only ever sort.
            EXPECT_NE(c % 3, 0) << "case " << c + 1 << ": " << a << " -> " << b;
            EXPECT_TRUE(one_letter_moved_on(a, b)) << "case " << c + 1 << ": " << a << " -> " << b;
            moved_words++;
        }
    }
    // Without this, a program that only ever sorted would pass every check above.
    EXPECT_GT(moved_words, 0);
}

TEST(Tallomer, TenIdenticalListsOfPairs) {
    NEED_PROGRAM("tallomer");
    scratch where;
    ASSERT_EQ(run("tallomer", where).status, 0);
    // Every file must equal this one byte for byte, so reading the format of one covers them all.
    const std::string first = slurp(where.work() / "1.in");
    for (const std::string &file : find("tallomer").files)
        EXPECT_EQ(slurp(where.work() / file), first) << file;

    std::vector<std::string> lines = lines_of(first);
    ASSERT_FALSE(lines.empty());
    long n = number(lines[0], 1, 10);
    // An unreadable count comes back as 0, and any other wrong count fails here before lines[i]
    // can run past the end.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(n + 1));
    for (long i = 1; i <= n; i++) {
        std::vector<std::string> pair = items(lines[i]);
        ASSERT_EQ(pair.size(), 2u) << lines[i];
        number(pair[0], 1, 100);
        number(pair[1], 1, 10);
    }
}

TEST(Latticor, DistinctCellsOfTheBoard) {
    NEED_PROGRAM("latticor");
    std::vector<std::string> lines = lines_of(written("latticor", "6.in"));
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> head = items(lines[0]);
    ASSERT_EQ(head.size(), 3u) << lines[0];
    EXPECT_EQ(head[0], "30");
    EXPECT_EQ(head[1], "30");
    long k = number(head[2], 1, 100);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(k + 1));
    std::set<std::pair<long, long>> cells;
    for (long i = 1; i <= k; i++) {
        std::vector<std::string> cell = items(lines[i]);
        ASSERT_EQ(cell.size(), 2u) << lines[i];
        // insert gives false in second when the pair is already in the set, which is how a
        // repeated cell shows.
        EXPECT_TRUE(cells.insert({number(cell[0], 1, 30), number(cell[1], 1, 30)}).second)
            << "cell twice: " << lines[i];
    }
}

TEST(Deckmire, CasesOfTwoHands) {
    NEED_PROGRAM("deckmire");
    scratch where;
    ASSERT_EQ(run("deckmire", where).status, 0);
    std::set<std::string> contents;
    for (const std::string &file : find("deckmire").files) {
        const std::string text = slurp(where.work() / file);
        contents.insert(text);
        std::vector<std::string> lines = lines_of(text);
        ASSERT_FALSE(lines.empty()) << file;
        long t = number(lines[0], 1, 10);
        // The next unread line. A case takes three, its two sizes and then a hand for each, so two
        // cases end with at = 7.
        std::size_t at = 1;
        for (long c = 0; c < t; c++) {
            ASSERT_LT(at, lines.size()) << file << ": case " << c + 1 << " missing";
            std::vector<std::string> sizes = items(lines[at++]);
            ASSERT_EQ(sizes.size(), 2u) << file;
            for (const std::string &size : sizes) {
                long n = number(size, 1, 10);
                ASSERT_LT(at, lines.size()) << file << ": hand missing";
                std::vector<std::string> hand = items(lines[at++]);
                EXPECT_EQ(hand.size(), static_cast<std::size_t>(n)) << file;
                for (const std::string &rank : hand)
                    number(rank, 1, 13);
            }
        }
        EXPECT_EQ(at, lines.size()) << file << ": lines after the last case";
    }
    // One sequence of draws runs through all five files.
    EXPECT_GT(contents.size(), 1u);
}

} // namespace
