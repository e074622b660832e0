#pragma once

#include <QString>

#include <array>
#include <vector>

namespace velmora::integrations {

// The sections of the catalogue, in the order they are shown.
enum class Category { Communication, Productivity, Development, Media, Data };

inline constexpr std::array<Category, 5> kAllCategories{
    Category::Communication, Category::Productivity, Category::Development, Category::Media,
    Category::Data};

// The section title, also what a search matches besides the names ("Media & Social", ...).
QString categoryTitle(Category category);

// One outside service the user can connect.
struct App
{
    QString id;   // the service's provider id: path segment of its endpoints, key of the map
    QString name; // shown on the card
    QString icon; // symbol shown while no favicon is available
    Category category;
    QString domain; // public web domain, only used to fetch the favicon
};

// The 21 services, in catalogue order (also the order within a section).
const std::vector<App> &catalogue();
// The catalogue entry with this id, or null.
const App *findApp(const QString &id);

// The apps a search shows, in catalogue order: all of them for an empty query; otherwise those
// whose lower-cased name, or else their lower-cased section title, contains the lower-cased
// query (not trimmed: a leading blank must be matched too).
std::vector<const App *> filterApps(const QString &query);

// The apps of one section among `apps`, in their order.
struct Section
{
    Category category;
    std::vector<const App *> apps;
};
// `apps` grouped by section in section order; sections without an app are left out.
std::vector<Section> groupApps(const std::vector<const App *> &apps);

} // namespace velmora::integrations
