/*
 * Gives a run's stamped bytes back raw, as text, or as times; text() and character_times() leave
 * out the same bytes, so that their entries match one to one.
 */
#include <harness/run.hpp>

namespace harness {

namespace {

// Is output[i] the CR of a CR LF that arrived in one piece?
bool joined_cr(const std::vector<Byte>& output, std::size_t i)
{
    // Bytes of one read share one stamp, so equal times mean one piece; a CR that ends the output
    // stays.
    return output[i].value == '\r' && i + 1 < output.size() && output[i + 1].value == '\n'
           && output[i + 1].at == output[i].at;
}

} // namespace

std::string Outcome::raw() const
{
    std::string raw;
    for (const Byte& byte : output)
        raw += byte.value;
    return raw;
}

std::string Outcome::text() const
{
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!joined_cr(output, i))
            text += output[i].value;
    return text;
}

std::vector<Clock::time_point> Outcome::character_times() const
{
    std::vector<Clock::time_point> times;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!joined_cr(output, i))
            times.push_back(output[i].at);
    return times;
}

} // namespace harness
