// The toolkit's log lines on the system log: tag "Gui", the toolkit's line end cut, levels
// mapped (trace and user lines are Debug, so hidden at the Info level).
#include "gui_board.h"

using namespace gui_test;

namespace {

class GuiLog : public GuiBoard {};

TEST_F(GuiLog, LinesLoseTheirLineFeedAndKeepTheirLevel) {
    run([&](Gui*) {
        gui_log_callback(LV_LOG_LEVEL_WARN, "[Warn] image C:/x.png: cannot open\n");
        gui_log_callback(LV_LOG_LEVEL_ERROR, "z\n");
        gui_log_callback(LV_LOG_LEVEL_INFO, "info line\n");
        gui_log_callback(LV_LOG_LEVEL_TRACE, "trace line\n");
        gui_log_callback(LV_LOG_LEVEL_USER, "user line\n");
        gui_log_callback(LV_LOG_LEVEL_INFO, "");
    });
    const std::string& log = board.log();
    EXPECT_NE(log.find("[W][Gui] \033[0m[Warn] image C:/x.png: cannot open\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[E][Gui] \033[0mz\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[I][Gui] \033[0minfo line\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("trace line"), std::string::npos);
    EXPECT_EQ(log.find("user line"), std::string::npos);
}

} // namespace
