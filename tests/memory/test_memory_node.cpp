// How a memory is typed, named and searched, and how the list groups and filters memories.
#include "memory/memory_node.h"
#include "memory_fixture.h"
#include "test_classes.h"

#include <QTest>

using namespace velmora;
using namespace velmora::memory;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

void MemoryNodeTest::derivedProperties_data()
{
    // A null "content" means fullContent yields no value. "group" is the section label for the
    // derived type.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("content"); // null: none
    QTest::addColumn<QString>("group");

    // 60 characters is the longest name kept whole.
    const QString sixty = QString(u'a').repeated(60);
    // A type outside the table is replaced by the id's prefix before the colon. The part after the
    // colon becomes the name, with underscores turned into blanks and each word capitalised.
    QTest::newRow("unknown type and no names: both from the id")
        << R"({"id":"person:jane_doe","type":"unknown"})"_ba << u"person"_s << u"Jane Doe"_s
        << QVariant() << u"People"_s;
    // Without a colon, the type is "unknown" and the whole id, capitalised, becomes the name.
    QTest::newRow("single word id") << R"({"id":"standalone"})"_ba << u"unknown"_s
                                    << u"Standalone"_s << QVariant() << u"Other"_s;
    // The type is lower-cased for lookup, while an explicit name is kept exactly as given.
    QTest::newRow("type lower-cased, name as given")
        << R"({"id":"x:y","type":"Project","name":"velmora port"})"_ba << u"project"_s
        << u"velmora port"_s << QVariant() << u"Projects"_s;
    // Empty strings count as missing: the type falls back to the id prefix "a", and the name to
    // the title.
    QTest::newRow("empty name and label: the title")
        << R"({"id":"a:b","type":"","name":"","label":"","title":"T"})"_ba << u"a"_s << u"T"_s
        << QVariant() << u"Other"_s;
    // Name sources are tried in the order name, label, title.
    QTest::newRow("label before title") << R"({"id":"fact:x","label":"L","title":"T"})"_ba
                                        << u"fact"_s << u"L"_s << QVariant() << u"Facts"_s;
    // The text feeds both the name and the full content. The name is only cut once the text
    // exceeds 60 characters.
    QTest::newRow("text of 60 characters stays whole")
        << QByteArray(R"({"id":"note:n","text":")" + sixty.toUtf8() + R"("})") << u"note"_s << sixty
        << QVariant(sixty) << u"Other"_s;
    QTest::newRow("text of 61 characters is cut")
        << QByteArray(R"({"id":"note:n","text":")" + sixty.toUtf8() + R"(b"})") << u"note"_s
        << sixty + u"..."_s << QVariant(sixty + u'b') << u"Other"_s;
    // Characters as a person counts them: an emoji with its skin tone is one.
    const QString thumbs = u"\U0001F44D\U0001F3FD"_s;
    // 58 letters plus the thumbs emoji make 59 characters, though the emoji alone is two code
    // points and four UTF-16 units. With the trailing "b" there are 60 characters, so nothing is
    // cut.
    const QString emoji59 = QString(u'a').repeated(58) + thumbs;
    QTest::newRow("60 characters with an emoji stay whole")
        << QByteArray(R"({"id":"note:n","text":")" + emoji59.toUtf8() + R"(b"})") << u"note"_s
        << emoji59 + u'b' << QVariant(emoji59 + u'b') << u"Other"_s;
    // 60 letters plus the emoji make 61 characters, so the name keeps the 60 letters and "...".
    // The emoji is dropped whole rather than split.
    QTest::newRow("61 characters ending in an emoji are cut before it")
        << QByteArray(R"({"id":"note:n","text":")" + sixty.toUtf8() + thumbs.toUtf8() + R"("})")
        << u"note"_s << sixty + u"..."_s << QVariant(sixty + thumbs) << u"Other"_s;
    // Each word is capitalised with the rest lower-cased, so "BASICS" becomes "Basics".
    QTest::newRow("dashes and underscores become blanks, words capitalised")
        << R"({"id":"topic:machine-learning_BASICS"})"_ba << u"topic"_s
        << u"Machine Learning Basics"_s << QVariant() << u"Other"_s;
    // Leading colons are dropped before the id is split.
    QTest::newRow("leading colons are skipped") << R"({"id":"::person:ada_l"})"_ba << u"person"_s
                                                << u"Ada L"_s << QVariant() << u"People"_s;
    // With nothing after the colon, the name comes from the type, capitalised.
    QTest::newRow("colon last: the type names it")
        << R"({"id":"Memory:"})"_ba << u"memory"_s << u"Memory"_s << QVariant() << u"Memories"_s;
    // An id made only of colons yields the "unknown" type, and the raw id is kept as the name.
    QTest::newRow("only colons") << R"({"id":"::"})"_ba << u"unknown"_s << u"::"_s << QVariant()
                                 << u"Other"_s;
    // The id is split at its first colon only.
    QTest::newRow("a second colon stays in the name")
        << R"({"id":"file:/home/ada:notes"})"_ba << u"file"_s << u"/home/ada:notes"_s << QVariant()
        << u"Other"_s;
    // Content sources are tried in the order content, summary, description, with content first.
    // The text here names the node, as no name, label or title is given.
    QTest::newRow("content first")
        << R"({"id":"f:1","content":"C","text":"T","summary":"S","description":"D"})"_ba << u"f"_s
        << u"T"_s << QVariant(u"C"_s) << u"Other"_s;
    QTest::newRow("empty content: the summary")
        << R"({"id":"f:1","name":"N","content":"","summary":"S","description":"D"})"_ba << u"f"_s
        << u"N"_s << QVariant(u"S"_s) << u"Other"_s;
    // A description alone still becomes the content. The location type maps to "Places".
    QTest::newRow("only a description")
        << R"({"id":"location:home","description":"D"})"_ba << u"location"_s << u"Home"_s
        << QVariant(u"D"_s) << u"Places"_s;
}

void MemoryNodeTest::derivedProperties()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, type);
    QFETCH(QString, name);
    QFETCH(QVariant, content);
    QFETCH(QString, group);

    // The same JSON is checked twice: as a list node here, and as a detail response below.
    const KnowledgeNode node = nodeFromJson(json);
    QCOMPARE(nodeType(node), type);
    QCOMPARE(displayName(node), name);
    const std::optional<QString> full = fullContent(node);
    QCOMPARE(full.has_value(), !content.isNull());
    if (full)
        QCOMPARE(*full, content.toString());
    QCOMPARE(typeLabel(nodeType(node)), group);

    // A node's detail derives the same way.
    NodeDetailResponse detail;
    QString error;
    // decode reports failure by returning false and filling the error text.
    QVERIFY2(decode(QJsonDocument::fromJson(json).object(), detail, error), qPrintable(error));
    QCOMPARE(nodeType(detail), type);
    QCOMPARE(displayName(detail), name);
    // The optionals are compared whole, so missing content must be missing in both.
    QCOMPARE(fullContent(detail), full);
}

void MemoryNodeTest::typeVocabulary_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("chip");
    // Otherwise the type must share its colour with the named type. An unknown name such as
    // "whatever" stands for the fallback colour.
    QTest::addColumn<QString>("sameColourAs"); // empty: not gray, unlike an unknown type

    QTest::newRow("person") << u"person"_s << u"People"_s << u"People"_s << u"fact"_s;
    QTest::newRow("entity") << u"entity"_s << u"Things"_s << u"Things"_s << u"concept"_s;
    QTest::newRow("decision") << u"decision"_s << u"Decisions"_s << u"Decisions"_s << QString();
    QTest::newRow("location") << u"location"_s << u"Places"_s << u"Places"_s << QString();
    QTest::newRow("session") << u"session"_s << u"Sessions"_s << u"Sessions"_s << u"file"_s;
    QTest::newRow("memory") << u"memory"_s << u"Memories"_s << u"Memories"_s << u"project"_s;
    // Types grouped under "Other" still get their own chip label, the type capitalised.
    QTest::newRow("concept") << u"concept"_s << u"Other"_s << u"Concept"_s << u"entity"_s;
    QTest::newRow("document") << u"document"_s << u"Other"_s << u"Document"_s << u"preference"_s;
    QTest::newRow("tool") << u"tool"_s << u"Other"_s << u"Tool"_s << QString();
    QTest::newRow("outside the table") << u"habit"_s << u"Other"_s << u"Habit"_s << u"whatever"_s;
    // A two-word type gets each word capitalised on its chip.
    QTest::newRow("outside, two words")
        << u"side project"_s << u"Other"_s << u"Side Project"_s << u"unknown"_s;
}

void MemoryNodeTest::typeVocabulary()
{
    QFETCH(QString, type);
    QFETCH(QString, group);
    QFETCH(QString, chip);
    QFETCH(QString, sameColourAs);

    QCOMPARE(typeLabel(type), group);
    QCOMPARE(friendlyTypeLabel(type), chip);
    // The colour of an unknown type string is taken as the fallback gray.
    const QColor gray = colorForType(u"no such type"_s);
    if (sameColourAs.isEmpty())
        QVERIFY(colorForType(type) != gray);
    else
        QCOMPARE(colorForType(type), colorForType(sameColourAs));
}

void MemoryNodeTest::searchAndFilters_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("filters");
    // Ids are listed in input order, because displayedRows keeps item order and does not group.
    QTest::addColumn<QStringList>("shown"); // ids, in order

    const QStringList all{u"person:maya"_s,  u"project:port"_s, u"tool:rg"_s,
                          u"fact:standup"_s, u"person:sam"_s,   u"fact:tz"_s};
    QTest::newRow("nothing") << QString() << QStringList() << all;
    // Tabs and no-break spaces count as blanks, so this query trims to nothing.
    QTest::newRow("blanks only are no search") << u" \t\u00a0 "_s << QStringList() << all;
    QTest::newRow("name, any case") << u"MAYA"_s << QStringList() << QStringList{u"person:maya"_s};
    QTest::newRow("trimmed of blanks")
        << u"  maya\t"_s << QStringList() << QStringList{u"person:maya"_s};
    // Only blanks are trimmed: the newline stays in the query, so it matches nothing.
    QTest::newRow("a line break is not trimmed") << u"maya\n"_s << QStringList() << QStringList();
    QTest::newRow("content") << u"figma"_s << QStringList() << QStringList{u"person:maya"_s};
    // The type is searched too. The second person has no "type" field, so the type derived from
    // its id is what matches.
    QTest::newRow("type") << u"person"_s << QStringList()
                          << QStringList{u"person:maya"_s, u"person:sam"_s};
    // Aliases are searched without regard to case.
    QTest::newRow("alias") << u"the port"_s << QStringList() << QStringList{u"project:port"_s};
    QTest::newRow("alias, any case") << u"RIPGREP"_s << QStringList() << QStringList{u"tool:rg"_s};
    QTest::newRow("one filter") << QString() << QStringList{u"fact"_s}
                                << QStringList{u"fact:standup"_s, u"fact:tz"_s};
    // Several filters widen the result: a memory of any listed type is shown, still in input
    // order.
    QTest::newRow("two filters") << QString() << QStringList{u"fact"_s, u"tool"_s}
                                 << QStringList{u"tool:rg"_s, u"fact:standup"_s, u"fact:tz"_s};
    // A search and a filter must both match.
    QTest::newRow("search within a filter")
        << u"09:30"_s << QStringList{u"fact"_s} << QStringList{u"fact:standup"_s};
    QTest::newRow("search outside the filter")
        << u"maya"_s << QStringList{u"fact"_s} << QStringList();
    // A filter for a type that no memory has shows nothing.
    QTest::newRow("filter of no memory's type")
        << QString() << QStringList{u"event"_s} << QStringList();
    QTest::newRow("no match") << u"zebra"_s << QStringList() << QStringList();
}

void MemoryNodeTest::searchAndFilters()
{
    QFETCH(QString, search);
    QFETCH(QStringList, filters);
    QFETCH(QStringList, shown);

    const std::vector<MemoryItem> items = itemsFromJson(R"([
        {"id":"person:maya","type":"person","name":"Maya Chen","content":"Prefers Figma comments"},
        {"id":"project:port","type":"project","name":"Velmora for Linux","aliases":["The Port"]},
        {"id":"tool:rg","name":"rg","content":"Fast search","aliases":["ripgrep"]},
        {"id":"fact:standup","type":"fact","name":"Stand-up","summary":"Every day at 09:30"},
        {"id":"person:sam","name":"Sam Okafor"},
        {"id":"fact:tz","type":"fact","text":"Central European Time"}
    ])");
    QStringList ids;
    for (const int row : displayedRows(items, search, filters))
        ids << items[std::size_t(row)].node.id;
    QCOMPARE(ids, shown);

    // `matches` on a single node agrees, lower-casing the query itself.
    const QString query = trimmedBlanks(search);
    // matches() ignores filters, so this cross-check only runs when there are none. Upper-casing
    // the query shows that matches() does its own case folding.
    if (!query.isEmpty() && filters.isEmpty())
        for (const MemoryItem &item : items)
            QCOMPARE(matches(item.node, query.toUpper()), shown.contains(item.node.id));
}

void MemoryNodeTest::sectionsInFixedOrder()
{
    // Every kind once, in an order unlike the sections', plus a second person and fact.
    const std::vector<MemoryItem> items = itemsFromJson(R"([
        {"id":"document:d"}, {"id":"session:s"}, {"id":"memory:m"}, {"id":"project:p"},
        {"id":"location:l"}, {"id":"frustration:f"}, {"id":"fact:f1"}, {"id":"decision:d"},
        {"id":"concept:c"}, {"id":"preference:p"}, {"id":"entity:e"}, {"id":"person:p1"},
        {"id":"fact:f2"}, {"id":"person:p2"}
    ])");
    // Row indices 0 to n-1, so that every item is grouped.
    std::vector<int> all(items.size());
    std::iota(all.begin(), all.end(), 0);

    QStringList order;
    QStringList labels;
    for (const MemoryGroup &group : groupRows(items, all)) {
        QStringList ids;
        for (const int row : group.rows)
            ids << items[std::size_t(row)].node.id;
        // Each group is written as "type=id,id" so that membership and order compare in one list.
        order << group.type + u'=' + ids.join(u',');
        labels << group.label;
    }
    // The fixed order, then the types outside it (location has a title but no fixed place),
    // each its own section; nodes keep their order within a section.
    QCOMPARE(order, (QStringList{u"person=person:p1,person:p2"_s, u"entity=entity:e"_s,
                                 u"fact=fact:f1,fact:f2"_s, u"preference=preference:p"_s,
                                 u"decision=decision:d"_s, u"frustration=frustration:f"_s,
                                 u"project=project:p"_s, u"memory=memory:m"_s,
                                 u"session=session:s"_s, u"concept=concept:c"_s,
                                 u"document=document:d"_s, u"location=location:l"_s}));
    QCOMPARE(labels, (QStringList{u"People"_s, u"Things"_s, u"Facts"_s, u"Preferences"_s,
                                  u"Decisions"_s, u"Frustrations"_s, u"Projects"_s, u"Memories"_s,
                                  u"Sessions"_s, u"Other"_s, u"Other"_s, u"Places"_s}));

    // The chips: each type once, in plain string order.
    QCOMPARE(availableTypes(items),
             (QStringList{u"concept"_s, u"decision"_s, u"document"_s, u"entity"_s, u"fact"_s,
                          u"frustration"_s, u"location"_s, u"memory"_s, u"person"_s,
                          u"preference"_s, u"project"_s, u"session"_s}));
}

void MemoryNodeTest::cardPreview_data()
{
    QTest::addColumn<QByteArray>("json");
    // An empty preview means the card shows no preview line.
    QTest::addColumn<QString>("preview");

    const QString long250 = QString(u'x').repeated(250);
    QTest::newRow("content unlike the name")
        << R"({"id":"a:b","name":"N","content":"C"})"_ba << u"C"_s;
    // Content equal to the name would repeat it, so no preview is shown.
    QTest::newRow("content that is the name")
        << R"({"id":"a:b","name":"Same","content":"Same"})"_ba << QString();
    QTest::newRow("no content") << R"({"id":"a:b","name":"N"})"_ba << QString();
    // A short text already serves as the name, so repeating it as the preview is avoided.
    QTest::newRow("a short text names the node and is not repeated")
        << R"({"id":"a:b","text":"Short text"})"_ba << QString();
    // At 61 characters the name is cut, so the preview shows the whole text.
    QTest::newRow("a long text is cut in the name, whole in the preview")
        << QByteArray(R"({"id":"a:b","text":")" + QByteArray(61, 't') + R"("})")
        << QString(61, u't');
    // The preview is cut to its first 200 characters, with no ellipsis added.
    QTest::newRow("at most 200 characters")
        << QByteArray(R"({"id":"a:b","name":"N","content":")" + long250.toUtf8() + R"("})")
        << long250.first(200);
}

void MemoryNodeTest::cardPreview()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, preview);
    // The preview is computed when a MemoryItem is built from the node.
    QCOMPARE(MemoryItem(nodeFromJson(json)).preview, preview);
}
