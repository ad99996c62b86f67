/*
 * Draws the measured rows as one SVG, written from top to bottom as text: a title, a panel for
 * each row, then a legend. Everything in a panel is placed through y_of(), which turns a row
 * number and a value in ms into a height on the page, so frame, marks, curve and captions stay
 * aligned. A row without intervals keeps its frame and shows the reason in place of a curve.
 */
#include "plot.hpp"

#include "figures.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace bench {
namespace {

constexpr int width = 920;
constexpr int panel = 110;
constexpr int left = 120;
constexpr int top = 40;
constexpr int plot_width = 600;
// The intervals shown, in ms, as shares of the pause; beyond is drawn at
// the edge.
constexpr double low = pause_ms * 0.9;
constexpr double high = pause_ms * 1.2;

// SVG's y grows downwards, so the largest value gets the smallest y. With a 200 ms pause the scale
// runs from 180 to 240: in row 0, 240 lies at y 50, 200 at about 103.3 and 180 at 130. Each panel
// thus draws on 80 of its 110 units, and the other 30 separate it from the next.
double y_of(int row, double value)
{
    const double clipped = std::clamp(value, low, high);
    return top + row * panel + 10 + (high - clipped) / (high - low) * (panel - 30);
}

// The panel's frame: name, scale and the pause's line.
void draw_frame(std::ostream& svg, int row, const std::string& name)
{
    svg << "<text x=\"10\" y=\"" << y_of(row, pause_ms) + 4 << "\">" << name << "</text>\n";
    for (double mark : {low, pause_ms, high})
        svg << "<text x=\"" << left - 8 << "\" y=\"" << y_of(row, mark) + 4
            << "\" text-anchor=\"end\" fill=\"#666\">" << mark << "</text>\n";
    svg << "<rect x=\"" << left << "\" y=\"" << y_of(row, high) << "\" width=\"" << plot_width
        << "\" height=\"" << y_of(row, low) - y_of(row, high)
        << "\" fill=\"#f6f6f6\" stroke=\"#ccc\"/>\n"
        << "<line x1=\"" << left << "\" x2=\"" << left + plot_width << "\" y1=\""
        << y_of(row, pause_ms) << "\" y2=\"" << y_of(row, pause_ms)
        << "\" stroke=\"#d33\" stroke-dasharray=\"4 3\"/>\n";
}

void draw_intervals(std::ostream& svg, int row, const std::vector<double>& intervals)
{
    svg << "<polyline fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1.5\" points=\"";
    // The width is shared among the intervals expected of the message, not those measured, so a
    // run cut short ends early instead of being stretched. The 126 characters give 125 intervals
    // and a step of 4.8; the half step centres each point in its slot, the first at x 122.4.
    const double step = plot_width / static_cast<double>(message_intervals);
    for (std::size_t i = 0; i < intervals.size(); ++i)
        svg << fixed(left + step * (static_cast<double>(i) + 0.5), 1) << ','
            << fixed(y_of(row, intervals[i]), 1) << ' ';
    svg << "\"/>\n"
        << "<text x=\"" << left + plot_width + 8 << "\" y=\"" << y_of(row, pause_ms) + 4
        << "\" fill=\"#333\">median " << fixed(percentile(intervals, 0.5), 1) << ", max "
        << fixed(largest(intervals), 1) << "</text>\n";
}

void draw_panel(std::ostream& svg, int row, const Row& contender)
{
    draw_frame(svg, row, contender.name);
    if (contender.not_run.empty() && !contender.intervals.empty()) {
        draw_intervals(svg, row, contender.intervals);
        return;
    }
    // The order matters: a contender that was not run has no intervals either, and would otherwise
    // read as "no output".
    const std::string why = !contender.not_run.empty() ? contender.not_run
                            : !contender.error.empty() ? "error"
                                                       : "no output";
    svg << "<text x=\"" << left + 10 << "\" y=\"" << y_of(row, (pause_ms + high) / 2)
        << "\" fill=\"#666\">" << why << "</text>\n";
}

} // namespace

void write_svg(const std::string& path, const std::vector<Row>& rows, bool loaded)
{
    std::ofstream svg(path);
    const int height = top + panel * static_cast<int>(rows.size()) + 30;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"10\" y=\"22\" font-size=\"15\">Interval between characters, ms ("
        << (loaded ? "every core busy" : "idle machine") << ")</text>\n";
    for (std::size_t r = 0; r < rows.size(); ++r)
        draw_panel(svg, static_cast<int>(r), rows[r]);
    svg << "<text x=\"" << left << "\" y=\"" << height - 10 << "\" fill=\"#666\">interval 1 to "
        << message_intervals << ", in order; red: " << pause_ms
        << " ms; values beyond the panel are drawn at its edge</text>\n</svg>\n";
    // Flushed here so that a late write error is still seen; a file that could not be opened fails
    // this check too.
    if (!svg.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace bench
