/*
 * Finds a command row by scanning command_groups and each group's rows in order, returning the
 * first exact keyword match or null.
 */
#include "frontend/command_table.h"

#include "operations/vocabulary.h"

namespace voka {

const CommandRow* find_command(std::string_view keyword) {
    for (const CommandGroup* group : command_groups) {
        for (const CommandRow& row : *group) {
            if (row.keyword == keyword) return &row;
        }
    }
    return nullptr;
}

}  // namespace voka
