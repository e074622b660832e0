/*
 * Holds a fixed, compile-time list of provider ids with their display names, which can be listed
 * in order or looked up by exact id.
 */
#include "integrations.h"

#include <array>

namespace devserver {

namespace {

// The declared size must equal the entry count: an extra entry will not compile, and a missing one
// would leave an empty id and name at the end.
constexpr std::array<IntegrationInfo, 21> kCatalogue{{
    {"gmail", "Gmail"},
    {"slack", "Slack"},
    {"discord", "Discord"},
    {"zoom", "Zoom"},
    {"googlecalendar", "Google Calendar"},
    {"googledrive", "Google Drive"},
    {"googlesheets", "Google Sheets"},
    {"notion", "Notion"},
    {"todoist", "Todoist"},
    {"asana", "Asana"},
    {"trello", "Trello"},
    {"dropbox", "Dropbox"},
    {"github", "GitHub"},
    {"linear", "Linear"},
    {"jira", "Jira"},
    {"supabase", "Supabase"},
    {"figma", "Figma"},
    {"spotify", "Spotify"},
    {"twitter", "X (Twitter)"},
    {"hubspot", "HubSpot"},
    {"airtable", "Airtable"},
}};

} // namespace

std::span<const IntegrationInfo> integrationCatalogue()
{
    // The span refers to the static array, so it stays valid for the whole program.
    return kCatalogue;
}

const IntegrationInfo *findIntegration(std::string_view id)
{
    // A linear scan with exact, case-sensitive comparison; "Gmail" does not find "gmail".
    for (const auto &info : kCatalogue)
        if (info.id == id)
            return &info;
    return nullptr;
}

} // namespace devserver
