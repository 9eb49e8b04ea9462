// scrivlet: writes 10.in, ten word-scramble cases. Each case is a sentence of
// random words and the same sentence with every word changed: its inner
// letters sorted, or one letter moved on to the next.
#include "crt_rand.h"
#include "options.h"
#include "output.h"

#include <algorithm>
#include <cstdio>
#include <string>

static testset::crt_rand rng;

// Row 0 is rewritten for every case; row 1 is never used, and stands as
// the original program's table has it.
static std::string sentence[2][100];

static void make_word(std::string &slot) {
    int len = rng.draw(20, 1);
    slot.assign(len, ' ');
    for (int i = 0; i < len; i++)
        slot[i] = static_cast<char>(rng.draw(26, 'a'));
}

// Fills the row given: always row 0 here.
static void make_sentence(int row, int &count) {
    count = rng.draw(100, 1);
    for (int j = 0; j < count; j++)
        make_word(sentence[row][j]);
}

// Sorts the letters between the first and the last.
static void change_yes(std::string &word) {
    if (word.size() > 1)
        std::sort(word.begin() + 1, word.end() - 1);
}

// Moves one letter, any of them, on to the next; 'z' wraps to 'a', and 'Z'
// to 'A', a rule of the original program that its lower-case words never
// meet.
static void change_no(std::string &word) {
    char &ch = word[rng.draw(static_cast<int>(word.size()))];
    if (ch == 'z')
        ch = 'a';
    else if (ch == 'Z')
        ch = 'A';
    else
        ch++;
}

static void write_word(const std::string &word, bool last) {
    std::printf("%s", word.c_str());
    std::putchar(last ? '\n' : ' ');
}

int main(int argc, char **argv) {
    const testset::arguments args = testset::take_arguments(
        "scrivlet", argc, argv,
        "10.in, ten word-scramble cases: each a sentence of random words\n"
        "and the same sentence with each word either with its inner letters\n"
        "sorted or with one letter moved on to the next");
    testset::output out("scrivlet", args);
    const int cases = 10;

    rng.seed(0);
    out.open("10.in");
    std::printf("%d\n", cases);
    for (int c = 0; c < cases; c++) {
        int count;
        make_sentence(0, count);
        for (int j = 0; j < count; j++)
            write_word(sentence[0][j], j == count - 1);
        for (int j = 0; j < count; j++) {
            // The coin is drawn for every word, even where it cannot matter.
            int coin = rng.draw(2);
            if (c % 3 != 0 && coin == 1)
                change_no(sentence[0][j]);
            else
                change_yes(sentence[0][j]);
            write_word(sentence[0][j], j == count - 1);
        }
    }
    return out.close();
}
