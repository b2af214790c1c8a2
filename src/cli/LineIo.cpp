/*
 * Reads and writes text line by line through fixed-size buffers. LineReader keeps the unread bytes
 * in one buffer between m_begin and m_end. next() looks for a line break there and calls fill() to
 * compact the buffer and read more. LineWriter collects output in its buffer, and either callers
 * write through reserve() followed by commit(), or they call write(). The buffer is flushed when a
 * request does not fit, on flush(), and in the destructor.
 */
#include "cli/LineIo.h"

#include <cstring>

namespace velm::cli {

namespace {
constexpr size_t kChunk = 1 << 20;
constexpr size_t kOutBuffer = 1 << 20;
} // namespace

LineReader::LineReader(std::FILE *in)
    : m_in(in)
{
    // The extra kMaxLine + 1 bytes mean that, after compaction, an unfinished line of up to
    // kMaxLine bytes still leaves at least kChunk bytes free for the next read.
    m_buffer.resize(kChunk + kMaxLine + 1);
}

bool LineReader::fill()
{
    // Once fread has returned nothing, the stream is never read again, so repeated next() calls at
    // the end return false.
    if (m_eof)
        return false;
    // Move the unfinished line to the front, then read behind it.
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    const size_t room = m_buffer.size() - m_end;
    const size_t got = std::fread(m_buffer.data() + m_end, 1, room, m_in);
    if (got == 0) {
        m_eof = true;
        m_error = std::ferror(m_in) != 0;
        return false;
    }
    m_end += got;
    return true;
}

// The returned view points into m_buffer and stays valid only until the next call, because fill()
// moves the buffer contents.
bool LineReader::next(std::string_view &line, bool &tooLong)
{
    tooLong = false;
    for (;;) {
        const char *start = m_buffer.data() + m_begin;
        const void *nl = std::memchr(start, '\n', m_end - m_begin);
        if (nl) {
            const size_t len = static_cast<const char *>(nl) - start;
            m_begin += len + 1;
            // A long line is reported once as tooLong when its line break finally arrives. This
            // covers both a line longer than kMaxLine that fits in one buffer and the tail of a
            // line whose start was already dropped.
            if (m_skipping || len > kMaxLine) {
                m_skipping = false;
                tooLong = true;
                line = {};
                return true;
            }
            line = std::string_view(start, len);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            return true;
        }
        if (m_end - m_begin > kMaxLine) {
            // Drop what we have of the overlong line and keep dropping until its end.
            m_skipping = true;
            m_begin = m_end;
        }
        if (!fill()) {
            // A final line with no line break is still returned, and if it was being skipped it is
            // reported as tooLong.
            if (m_end > m_begin || m_skipping) {
                // Last line without a line break.
                const char *s = m_buffer.data() + m_begin;
                const size_t len = m_end - m_begin;
                m_begin = m_end;
                if (m_skipping) {
                    m_skipping = false;
                    tooLong = true;
                    line = {};
                    return true;
                }
                line = std::string_view(s, len);
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                return true;
            }
            return false;
        }
    }
}

LineWriter::LineWriter(std::FILE *out)
    : m_out(out)
{
    m_buffer.resize(kOutBuffer);
}

LineWriter::~LineWriter()
{
    flush();
}

// If the request does not fit, the buffered text is flushed first. The buffer grows only when a
// single request is larger than the whole buffer. The pointer is valid until the next reserve() or
// write().
char *LineWriter::reserve(size_t bytes)
{
    if (m_buffer.size() - m_used < bytes) {
        flush();
        if (m_buffer.size() < bytes)
            m_buffer.resize(bytes);
    }
    return m_buffer.data() + m_used;
}

void LineWriter::commit(char *end)
{
    // end must lie within the region returned by the last reserve(), because m_used is taken as
    // its offset from the start of the buffer.
    m_used = static_cast<size_t>(end - m_buffer.data());
}

void LineWriter::write(std::string_view text)
{
    char *p = reserve(text.size());
    std::memcpy(p, text.data(), text.size());
    commit(p + text.size());
}

bool LineWriter::flush()
{
    if (m_used > 0 && !m_failed) {
        if (std::fwrite(m_buffer.data(), 1, m_used, m_out) != m_used)
            m_failed = true;
    }
    // Buffered text is discarded even when writing fails. After the first failure, every later
    // flush() skips fwrite and keeps returning false.
    m_used = 0;
    if (!m_failed && std::fflush(m_out) != 0)
        m_failed = true;
    return !m_failed;
}

} // namespace velm::cli
