/*
 * Holds the fixed list of services a user can connect, with lookup, search and grouping built on
 * it. catalogue() builds the list once as a function-local static and never changes it, so the App
 * pointers that findApp and filterApps return stay valid for the life of the program. groupApps
 * takes such a pointer list, typically filterApps' result, and splits it into sections in
 * kAllCategories order. categoryTitle supplies both the shown section heading and the second text
 * a search matches.
 */
#include "integration_catalogue.h"

using namespace Qt::StringLiterals;

namespace velmora::integrations {

QString categoryTitle(Category category)
{
    switch (category) {
    case Category::Communication:
        return u"Communication"_s;
    case Category::Productivity:
        return u"Productivity"_s;
    case Category::Development:
        return u"Development"_s;
    case Category::Media:
        return u"Media & Social"_s;
    case Category::Data:
        return u"Data & Analytics"_s;
    }
    // Reached only for a value outside the listed enumerators. The empty title then matches no
    // non-empty query.
    return {};
}

const std::vector<App> &catalogue()
{
    using C = Category;
    // Initialised on the first call only, and thread-safe by the language's rules for local
    // statics. Each entry's id is distinct, so findApp can match at most one entry.
    static const std::vector<App> apps{
        {u"gmail"_s, u"Gmail"_s, u"envelope.fill"_s, C::Communication, u"mail.google.com"_s},
        {u"slack"_s, u"Slack"_s, u"number.square.fill"_s, C::Communication, u"slack.com"_s},
        {u"discord"_s, u"Discord"_s, u"bubble.left.and.bubble.right.fill"_s, C::Communication,
         u"discord.com"_s},
        {u"zoom"_s, u"Zoom"_s, u"video.fill"_s, C::Communication, u"zoom.us"_s},
        {u"googlecalendar"_s, u"Google Calendar"_s, u"calendar"_s, C::Productivity,
         u"calendar.google.com"_s},
        {u"googledrive"_s, u"Google Drive"_s, u"externaldrive.fill"_s, C::Productivity,
         u"drive.google.com"_s},
        {u"googlesheets"_s, u"Google Sheets"_s, u"tablecells"_s, C::Productivity,
         u"sheets.google.com"_s},
        {u"notion"_s, u"Notion"_s, u"doc.text.fill"_s, C::Productivity, u"notion.so"_s},
        {u"todoist"_s, u"Todoist"_s, u"checklist"_s, C::Productivity, u"todoist.com"_s},
        {u"asana"_s, u"Asana"_s, u"list.bullet.clipboard"_s, C::Productivity, u"asana.com"_s},
        {u"trello"_s, u"Trello"_s, u"square.grid.2x2"_s, C::Productivity, u"trello.com"_s},
        {u"dropbox"_s, u"Dropbox"_s, u"shippingbox.fill"_s, C::Productivity, u"dropbox.com"_s},
        {u"github"_s, u"GitHub"_s, u"chevron.left.forwardslash.chevron.right"_s, C::Development,
         u"github.com"_s},
        {u"linear"_s, u"Linear"_s, u"list.bullet.rectangle.portrait.fill"_s, C::Development,
         u"linear.app"_s},
        {u"jira"_s, u"Jira"_s, u"ticket.fill"_s, C::Development, u"atlassian.com"_s},
        {u"supabase"_s, u"Supabase"_s, u"server.rack"_s, C::Development, u"supabase.com"_s},
        {u"figma"_s, u"Figma"_s, u"paintbrush.pointed.fill"_s, C::Development, u"figma.com"_s},
        {u"spotify"_s, u"Spotify"_s, u"music.note"_s, C::Media, u"spotify.com"_s},
        {u"twitter"_s, u"X (Twitter)"_s, u"at"_s, C::Media, u"x.com"_s},
        {u"hubspot"_s, u"HubSpot"_s, u"chart.bar.fill"_s, C::Data, u"hubspot.com"_s},
        {u"airtable"_s, u"Airtable"_s, u"tablecells.badge.ellipsis"_s, C::Data, u"airtable.com"_s},
    };
    return apps;
}

const App *findApp(const QString &id)
{
    // A linear scan over the list, which is short enough that no index is kept.
    for (const App &app : catalogue())
        if (app.id == id)
            return &app;
    return nullptr;
}

std::vector<const App *> filterApps(const QString &query)
{
    // Both sides are lower-cased, so "MEDIA" matches Spotify through its section title "Media &
    // Social". An empty query keeps every app.
    const QString needle = query.toLower();
    std::vector<const App *> out;
    for (const App &app : catalogue())
        if (needle.isEmpty() || app.name.toLower().contains(needle) ||
            categoryTitle(app.category).toLower().contains(needle))
            out.push_back(&app);
    return out;
}

std::vector<Section> groupApps(const std::vector<const App *> &apps)
{
    std::vector<Section> sections;
    // The outer loop follows section order and the inner loop keeps the order of `apps`. An app
    // whose category is not in kAllCategories would be dropped.
    for (Category category : kAllCategories) {
        Section section{category, {}};
        for (const App *app : apps)
            if (app->category == category)
                section.apps.push_back(app);
        // Sections left empty by the filter are skipped, so a search for "git" yields only the
        // Development section.
        if (!section.apps.empty())
            sections.push_back(std::move(section));
    }
    return sections;
}

} // namespace velmora::integrations
