/*
 * Checks the plugin's fixed names and lookup functions. The three narrow mapping names and the
 * UTF-16 scene mapping name must each be 32 upper-case hex digits. The template name and path
 * tables must line up index by index and hold ten distinct paths. The reply, native-answer and
 * start-result translators must give the listed codes, with 7 wherever no entry matches.
 */
#include "QzPlugin/constants.h"

#include <gtest/gtest.h>

#include <set>

namespace QzPlugin {
namespace {

TEST(Constants, MappingNamesAreThirtyTwoUpperCaseHexDigits) {
    // The narrow names share one loop; the scene name is UTF-16, so it is checked below with
    // char16_t literals.
    const std::string_view narrow[] = {statusMappingName, portMappingName, secondPortMappingName};
    for (std::string_view name : narrow) {
        // ASSERT leaves the whole test on a wrong length, so the character loop never runs over a
        // name of the wrong size.
        ASSERT_EQ(name.size(), 32u) << name;
        for (char c : name) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << name;
    }
    ASSERT_EQ(sceneMappingName.size(), 32u);
    for (char16_t c : sceneMappingName)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    EXPECT_EQ(std::string_view(statusMappingName), "E35404FC215ED0F65A4EC1CCBB898CC8");
    EXPECT_EQ(std::u16string_view(rendererUninstallKey),
              u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Va Dirozo");
}

TEST(Constants, TemplateTablesPairNamesWithTheirAssets) {
    EXPECT_EQ(materialTemplateNames[0], "template_custom");
    EXPECT_EQ(materialTemplatePaths[0], u"/Game/MatLib2/Base/Base/Base_9/m.m");
    EXPECT_EQ(materialTemplateNames[3], "template_car_paint");
    EXPECT_EQ(materialTemplatePaths[3], u"/Game/MatLib2/Base/Base/Base_11/m.m");
    EXPECT_EQ(materialTemplateNames[9], "template_grass");
    EXPECT_EQ(materialTemplatePaths[9], u"/Game/MatLib2/Base/Base/Base_18/m.m");
    EXPECT_EQ(
        std::set<std::u16string_view>(materialTemplatePaths.begin(), materialTemplatePaths.end())
            .size(),
        10u);
}

TEST(Constants, StatusRepliesMatchExactly) {
    // Replies are matched exactly. Lower case, a leading or trailing space, the empty reply, free
    // text and "OK" with an extra zero byte kept by the three-character std::string constructor
    // all fall through to 7.
    const struct {
        std::string reply;
        int32_t code;
    } cases[] = {
        {"OK", 0},
        {"NOT_OPEN", 2},
        {"RENDERING", 4},
        {"USER_CANCEL", 6},
        {"MODEL_INVALID", 9},
        {"WAIT", 10},
        {"ok", 7},
        {"WAIT ", 7},
        {" OK", 7},
        {"", 7},
        {"Could not reach server (timeout)", 7},
        {std::string("OK\0", 3), 7},
    };
    // Only these six replies are known; anything else must map to 7.
    EXPECT_EQ(statusNameMap().size(), 6u);
    for (const auto& c : cases)
        EXPECT_EQ(openModelCodeOf(c.reply), c.code) << '"' << c.reply << '"';
}

TEST(Constants, NativeAnswersAndStartResultsMapToTheirCodes) {
    // Native answers 0 to 4 map to 0, 6, 4, 2 and 7, and -1, outside that range, also gives 7.
    const std::pair<int32_t, int32_t> native[] = {{0, 0}, {1, 6}, {2, 4}, {3, 2}, {4, 7}, {-1, 7}};
    for (auto [answer, code] : native)
        EXPECT_EQ(openModelCodeOfNativeAnswer(answer), code) << answer;

    // Start results 0, 1 and 2 map to 0, 1 and 3, while 3 and 9 both give 7.
    const std::pair<int32_t, int32_t> start[] = {{0, 0}, {1, 1}, {2, 3}, {3, 7}, {9, 7}};
    for (auto [result, code] : start) EXPECT_EQ(connectCodeOfStart(result), code) << result;
}

}  // namespace
}  // namespace QzPlugin
