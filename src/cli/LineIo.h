#pragma once
// Buffered line input and output for the streaming commands: constant memory however
// long the stream, and no per-line allocation.

#include <cstdio>
#include <string>
#include <string_view>

namespace velm::cli {

class LineReader {
public:
    // Lines longer than this are reported as too long and skipped, so a stream
    // without line breaks cannot exhaust memory.
    static constexpr size_t kMaxLine = 64 * 1024;

    explicit LineReader(std::FILE *in);
    // Next line without its line break (and without a trailing carriage return).
    // `tooLong` is set for a line that exceeded kMaxLine; its text is then empty.
    bool next(std::string_view &line, bool &tooLong);
    bool readError() const { return m_error; }

private:
    bool fill();

    std::FILE *m_in;
    std::string m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_eof = false;
    bool m_error = false;
    bool m_skipping = false;
};

class LineWriter {
public:
    explicit LineWriter(std::FILE *out);
    ~LineWriter();
    char *reserve(size_t bytes); // room for at most `bytes` more bytes
    void commit(char *end);       // the text up to `end` is written
    void write(std::string_view text);
    bool flush();
    bool failed() const { return m_failed; }

private:
    std::FILE *m_out;
    std::string m_buffer;
    size_t m_used = 0;
    bool m_failed = false;
};

} // namespace velm::cli
