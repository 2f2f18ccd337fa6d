/*
 * Checks QzEntity's store of named, typed parameters: how names are hashed into keys, setters that
 * replace a parameter's type and value in place, and text reads bounded by the stored units. It
 * also checks SyncEntity's JSON output of those parameters plus its model file path, with keys
 * sorted and invalid UTF-16 replaced.
 */
#include "QzPlugin/qz_entity.h"

#include <gtest/gtest.h>

#include <functional>

#include "QzPlugin/sync_entity.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {
namespace {

// FNV-1a over the UTF-16LE bytes, worked out with a short python3 loop.
TEST(QzEntity, KeysHashUtf16CodeUnits) {
    // The empty name gives the FNV-1a offset basis unchanged. The emoji is two UTF-16 code units,
    // so four bytes are hashed.
    const std::pair<std::u16string, uint64_t> cases[] = {
        {u"Name", 0xf4ce0862aa45f482ull},       {u"", 0xcbf29ce484222325ull},
        {u"\U0001F600", 0xf39a100fb654058aull},  // a surrogate pair: four bytes
        {u"\u00e9", 0x0a6a1207b6cd9facull},     {u"a", 0x089be207b544f1e4ull},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(QzEntity::keyOf(name), key) << toUtf8(name);
}

TEST(QzEntity, SettersReplaceTypeAndValueButKeepTheName) {
    QzEntity entity;
    entity.setInt(u"x", 7);
    entity.setFloat(u"x", 2.5f);
    // Setting the same name again replaces the entry, so only one parameter exists.
    ASSERT_EQ(entity.params().size(), 1u);
    const QzEntity::Param* x = entity.find(u"x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->type, QzEntity::typeFloat);
    EXPECT_EQ(x->elementCount(), 1u);
    EXPECT_EQ(x->floatAt(0), 2.5f);

    const double values[] = {1.0, 2.0, 3.0};
    entity.setDoubles(u"x", values, 3);
    // Three doubles at eight bytes each make 24 bytes of data.
    EXPECT_EQ(entity.find(u"x")->data.size(), 24u);
    EXPECT_EQ(entity.find(u"x")->doubleAt(2), 3.0);
    entity.setFloats(u"x", nullptr, 5);  // no values: an empty value of the type
    EXPECT_EQ(entity.find(u"x")->type, QzEntity::typeFloat);
    EXPECT_EQ(entity.find(u"x")->elementCount(), 0u);
    // The name survives every replacement of type and value.
    EXPECT_EQ(entity.find(u"x")->name, u"x");

    // Removing a name that was never set changes nothing.
    entity.removeParam(u"never set");
    EXPECT_EQ(entity.params().size(), 1u);
    entity.removeParam(u"x");
    EXPECT_TRUE(entity.params().empty());
    entity.clear();
    EXPECT_TRUE(entity.params().empty());

    // With type 9, the four data bytes still count as zero elements.
    QzEntity::Param odd{9, u"odd", {1, 2, 3, 4}};
    EXPECT_EQ(odd.elementCount(), 0u);
}

TEST(QzEntity, TextsNeverReadPastTheirData) {
    const struct {
        std::u16string units;  // exactly what is stored
        std::u16string text;
    } cases[] = {
        {std::u16string(u"Lamp\0", 5), u"Lamp"},
        {u"Lamp", u"Lamp"},  // no NUL
        {u"", u""},          // count 0
        {std::u16string(u"ab\0cd\0", 6), u"ab"},
    };
    for (const auto& c : cases) {
        QzEntity entity;
        // An exact-size copy, so that a read past the data shows under ASan.
        std::vector<char16_t> units(c.units.begin(), c.units.end());
        // The count given is the number of units stored. text() stops at the first NUL or at the
        // end of the data, whichever comes first.
        entity.setString(u"t", units.data(), units.size());
        EXPECT_EQ(entity.find(u"t")->text(), c.text);
        SyncEntity sync;
        sync.parameters().setString(u"t", units.data(), units.size());
        // SyncEntity writes the same bounded text, as a JSON object with one key.
        EXPECT_EQ(sync.toJsonString(), u"{\"t\":\"" + c.text + u"\"}");
    }
}

TEST(SyncEntity, WritesOneJsonObject) {
    const float sixteen[] = {0.25f, 1.25f, 2.25f,  3.25f,  4.25f,  5.25f,  6.25f,  7.25f,
                             8.25f, 9.25f, 10.25f, 11.25f, 12.25f, 13.25f, 14.25f, 15.25f};
    const double tenth = 0.1;
    // Each case builds a fresh entity and expects the whole JSON text. An entity with no
    // parameters or path writes null. One float writes a number, several write an array, and a
    // zero-count parameter is left out. Keys come in code-unit order, uppercase before lowercase.
    // Quotes and backslashes are escaped, while non-ASCII text is written as it stands. The model
    // file path overrides a parameter of that name. A lone surrogate becomes U+FFFD in keys and
    // values.
    const struct {
        std::function<void(SyncEntity&)> build;
        std::u16string json;
    } cases[] = {
        {[](SyncEntity&) {}, u"null"},
        {[](SyncEntity& e) { e.setModelFilePath(u"/m/a.vwx"); },
         u"{\"model_file_path\":\"/m/a.vwx\"}"},
        // 0.1f widened to double prints as 0.10000000149011612 (python3:
        // float(numpy.float32(0.1))).
        {[&](SyncEntity& e) {
             e.parameters().setFloat(u"f", 0.1f);
             e.parameters().setDoubles(u"d", &tenth, 1);
         },
         u"{\"d\":0.1,\"f\":0.10000000149011612}"},
        {[&](SyncEntity& e) { e.parameters().setFloats(u"m", sixteen, 16); },
         u"{\"m\":[0.25,1.25,2.25,3.25,4.25,5.25,6.25,7.25,8.25,9.25,10.25,11.25,12.25,13.25,"
         u"14.25,15.25]}"},
        {[&](SyncEntity& e) { e.parameters().setFloats(u"m", sixteen, 1); }, u"{\"m\":0.25}"},
        {[&](SyncEntity& e) { e.parameters().setFloats(u"m", sixteen, 0); }, u"null"},
        {[](SyncEntity& e) {
             e.parameters().setInt(u"b", -7);
             e.parameters().setInt(u"a", 2147483647);
             e.parameters().setInt(u"B", 0);
         },
         u"{\"B\":0,\"a\":2147483647,\"b\":-7}"},
        {[](SyncEntity& e) { e.parameters().setString(u"Name", u"Lamp", 5); },
         u"{\"Name\":\"Lamp\"}"},
        {[](SyncEntity& e) { e.parameters().setString(u"\u00e9", u"\u65e5\u672c\"\\", 5); },
         u"{\"\u00e9\":\"\u65e5\u672c\\\"\\\\\"}"},
        {[](SyncEntity& e) { e.parameters().setString(u"model_file_path", u"own", 4); },
         u"{\"model_file_path\":\"own\"}"},
        {[](SyncEntity& e) {
             e.parameters().setString(u"model_file_path", u"own", 4);
             e.setModelFilePath(u"/path");
         },
         u"{\"model_file_path\":\"/path\"}"},
        {[](SyncEntity& e) {
             const char16_t lone[] = {0xD800, u'x', 0};
             // The key is cut to two units, so it holds the lone high surrogate and 'x'. The
             // value's count of three includes the NUL.
             e.parameters().setString(std::u16string_view(lone, 2), lone, 3);
         },
         u"{\"\uFFFDx\":\"\uFFFDx\"}"},
    };
    for (const auto& c : cases) {
        SyncEntity entity;
        c.build(entity);
        EXPECT_EQ(entity.toJsonString(), c.json) << toUtf8(c.json);
    }
    // toJson gives a null value for an empty entity, matching the text "null" above.
    EXPECT_TRUE(SyncEntity().toJson().is_null());
    // The constructor's argument becomes the model file path.
    EXPECT_EQ(SyncEntity(u"/m").modelFilePath(), u"/m");
}

}  // namespace
}  // namespace QzPlugin
