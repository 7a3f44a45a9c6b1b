/*
 * Answers the driver's title and description for the deliverable's port, choosing among texts
 * built at compile time for ports 1 to 3, each made of a fixed start, the port's digit, then a
 * fixed end. It also lists the keywords titre and detail as a command group.
 */
#include "operations/identity.h"

#include <array>

#include "operations/command_row.h"

namespace voka {
namespace {

// Windows-1252: "é" is the byte 0xE9.
constexpr std::string_view title_start = "VOKA en LPT";
constexpr std::string_view detail_start = "pilote ex\xE9" "cutable pour VOKA 10 bits en LPT";
constexpr std::string_view detail_end = ":, l'\xE9" "quipe kodrun_voka, 11-12-2026";  // day-month-year

// 3 for ports 1 to 3: one text of each kind per port.
constexpr std::size_t port_count = last_port_number - first_port_number + 1;

// A text with the port's digit after `start`, then `end`: built when the program is compiled.
template <std::size_t size>
constexpr std::array<char, size> port_text(std::string_view start, char digit, std::string_view end) {
    std::array<char, size> text{};
    std::size_t at = 0;
    for (const char c : start) text[at++] = c;
    // One character: the digit slot holds a one-digit port number only.
    text[at++] = digit;
    for (const char c : end) text[at++] = c;
    return text;
}

template <std::size_t size>
constexpr std::array<std::array<char, size>, port_count> texts_per_port(std::string_view start, std::string_view end) {
    std::array<std::array<char, size>, port_count> texts{};
    for (std::size_t i = 0; i < port_count; ++i) {
        // Index 0 gets '1', index 2 gets '3'.
        texts[i] = port_text<size>(start, static_cast<char>('0' + first_port_number + i), end);
    }
    return texts;
}

// The 2 is the digit and the end ":", so port 1 gives "VOKA en LPT1:".
constexpr std::size_t title_size = title_start.size() + 2;
constexpr std::size_t detail_size = detail_start.size() + 1 + detail_end.size();
constexpr auto titles = texts_per_port<title_size>(title_start, ":");
constexpr auto details = texts_per_port<detail_size>(detail_start, detail_end);

template <std::size_t size>
std::string_view for_port(const std::array<std::array<char, size>, port_count>& texts, const Deliverable& deliverable) {
    // Every program is built for a port that names_a_port; the first text stands in otherwise.
    const std::size_t index = names_a_port(deliverable) ? static_cast<std::size_t>(deliverable.port_number - first_port_number) : 0;
    // The arrays hold no terminating zero, so the view's length comes from size alone.
    return {texts[index].data(), size};
}

constexpr CommandRow identity_rows[] = {
    command_row<titre>("titre"),
    command_row<detail>("detail"),
};

}  // namespace

std::string_view titre(const Deliverable& deliverable) { return for_port(titles, deliverable); }
std::string_view detail(const Deliverable& deliverable) { return for_port(details, deliverable); }

extern constinit const CommandGroup identity_commands{identity_rows};

}  // namespace voka
