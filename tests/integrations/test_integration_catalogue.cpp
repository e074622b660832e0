#include "integrations/connection_date.h"
#include "integrations/integration_catalogue.h"
#include "test_classes.h"
#include "theme/symbol_catalog.h"

#include <QSet>
#include <QTest>
#include <QUrl>

using namespace velmora::integrations;
using namespace Qt::StringLiterals;

namespace {

// The ids of `apps`, in order.
QStringList idsOf(const std::vector<const App *> &apps)
{
    QStringList ids;
    for (const App *app : apps)
        ids << app->id;
    return ids;
}

} // namespace

// Every app once, in five sections of the expected sizes, each with a symbol the theme draws
// and a domain a favicon can be asked for.
void TestIntegrationCatalogue::catalogue()
{
    const std::vector<App> &apps = velmora::integrations::catalogue();
    QCOMPARE(apps.size(), 21u);
    QSet<QString> ids;
    for (const App &app : apps) {
        ids.insert(app.id);
        QVERIFY2(velmora::symbols::isKnown(app.icon), qPrintable(app.icon));
        const QUrl site(u"https://"_s + app.domain);
        QVERIFY2(site.isValid() && site.host() == app.domain && app.domain.contains(u'.'),
                 qPrintable(app.domain));
        QCOMPARE(findApp(app.id), &app);
    }
    QCOMPARE(ids.size(), 21);
    QVERIFY(!findApp(u"myspace"_s));

    std::vector<const App *> all;
    for (const App &app : apps)
        all.push_back(&app);
    QStringList titles;
    QList<int> sizes;
    QStringList grouped;
    for (const Section &section : groupApps(all)) {
        titles << categoryTitle(section.category);
        sizes << int(section.apps.size());
        grouped << idsOf(section.apps);
    }
    QCOMPARE(titles, (QStringList{u"Communication"_s, u"Productivity"_s, u"Development"_s,
                                  u"Media & Social"_s, u"Data & Analytics"_s}));
    QCOMPARE(sizes, (QList<int>{4, 8, 5, 2, 2}));
    // The catalogue is already in section order: grouping keeps it as it is.
    QCOMPARE(grouped, idsOf(all));
    QCOMPARE(apps.front().id, u"gmail"_s);
    QCOMPARE(apps.back().id, u"airtable"_s);
}

void TestIntegrationCatalogue::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("ids");      // in the order shown
    QTest::addColumn<QStringList>("sections"); // the section titles shown

    QStringList everyId;
    for (const App &app : velmora::integrations::catalogue())
        everyId << app.id;
    const QStringList everySection{u"Communication"_s, u"Productivity"_s, u"Development"_s,
                                   u"Media & Social"_s, u"Data & Analytics"_s};

    QTest::newRow("empty: everything") << QString() << everyId << everySection;
    QTest::newRow("a section title") << u"data"_s << QStringList{u"hubspot"_s, u"airtable"_s}
                                     << QStringList{u"Data & Analytics"_s};
    QTest::newRow("capitals") << u"GIT"_s << QStringList{u"github"_s}
                              << QStringList{u"Development"_s};
    QTest::newRow("a name across sections")
        << u"google"_s << QStringList{u"googlecalendar"_s, u"googledrive"_s, u"googlesheets"_s}
        << QStringList{u"Productivity"_s};
    QTest::newRow("names in two sections")
        << u"sp"_s << QStringList{u"spotify"_s, u"hubspot"_s}
        << QStringList{u"Media & Social"_s, u"Data & Analytics"_s};
    QTest::newRow("a title in capitals") << u"MEDIA"_s << QStringList{u"spotify"_s, u"twitter"_s}
                                         << QStringList{u"Media & Social"_s};
    QTest::newRow("punctuation of a name")
        << u"x (t"_s << QStringList{u"twitter"_s} << QStringList{u"Media & Social"_s};
    QTest::newRow("a leading blank is kept")
        << u" drive"_s << QStringList{u"googledrive"_s} << QStringList{u"Productivity"_s};
    QTest::newRow("a leading blank no name has") << u" gmail"_s << QStringList{} << QStringList{};
    QTest::newRow("a blank inside a title")
        << u" & "_s << QStringList{u"spotify"_s, u"twitter"_s, u"hubspot"_s, u"airtable"_s}
        << QStringList{u"Media & Social"_s, u"Data & Analytics"_s};
    QTest::newRow("nothing matches") << u"fax"_s << QStringList{} << QStringList{};
}

void TestIntegrationCatalogue::search()
{
    QFETCH(QString, query);
    const std::vector<const App *> found = filterApps(query);
    QStringList shown;
    QStringList sections;
    for (const Section &section : groupApps(found)) {
        sections << categoryTitle(section.category);
        shown << idsOf(section.apps);
    }
    QTEST(shown, "ids");
    QTEST(sections, "sections");
}

void TestIntegrationCatalogue::formattedDate_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");

    QTest::newRow("days") << u"2026-12-11T12:00:00Z"_s << u"3 days ago"_s;
    QTest::newRow("a second short of days") << u"2026-12-11T12:00:01Z"_s << u"2 days ago"_s;
    QTest::newRow("fractional seconds") << u"2026-12-11T11:59:59.750Z"_s << u"3 days ago"_s;
    QTest::newRow("one day") << u"2026-12-13T11:00:00Z"_s << u"1 day ago"_s;
    QTest::newRow("zone offset") << u"2026-12-14T13:00:00+02:00"_s << u"1 hr. ago"_s;
    QTest::newRow("minutes") << u"2026-12-14T11:55:00.000+00:00"_s << u"5 min. ago"_s;
    QTest::newRow("seconds") << u"2026-12-14T11:59:30Z"_s << u"30 sec. ago"_s;
    QTest::newRow("this instant") << u"2026-12-14T12:00:00Z"_s << u"now"_s;
    QTest::newRow("weeks") << u"2026-11-20T12:00:00Z"_s << u"3 wk. ago"_s;
    QTest::newRow("months") << u"2026-09-14T12:00:00Z"_s << u"3 mo. ago"_s;
    QTest::newRow("not quite a month") << u"2026-11-14T12:00:01Z"_s << u"4 wk. ago"_s;
    QTest::newRow("years") << u"2024-12-14T11:00:00Z"_s << u"2 yr. ago"_s;
    QTest::newRow("ahead") << u"2026-12-17T12:00:00Z"_s << u"in 3 days"_s;
    // Anything that is not an internet date-time is shown as it is.
    QTest::newRow("words") << u"last Tuesday"_s << u"last Tuesday"_s;
    QTest::newRow("a date without a time") << u"2026-12-11"_s << u"2026-12-11"_s;
    QTest::newRow("a time without a zone") << u"2026-12-11T12:00:00"_s << u"2026-12-11T12:00:00"_s;
    QTest::newRow("a blank for the T") << u"2026-12-11 12:00:00Z"_s << u"2026-12-11 12:00:00Z"_s;
    QTest::newRow("no such month") << u"2026-13-11T12:00:00Z"_s << u"2026-13-11T12:00:00Z"_s;
    QTest::newRow("seconds since the epoch") << u"1765713600"_s << u"1765713600"_s;
}

void TestIntegrationCatalogue::formattedDate()
{
    QFETCH(QString, stored);
    const QDateTime now(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);
    QTEST(velmora::integrations::formattedDate(stored, now), "expected");
}
