// Which tunnel changes notify, the words the page sends for the tray and the notifications, and
// the tray and its notices following both.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/desktop_texts.h"
#include "app/notice_policy.h"
#include "app/tray_menu.h"
#include "fake_host.h"

namespace corvane {
namespace {

using app::Notice;
using app::TunnelPhase;
using P = TunnelPhase;

std::vector<std::optional<Notice>> walk(const std::vector<TunnelPhase>& phases) {
  app::NoticePolicy policy;
  std::vector<std::optional<Notice>> heard;
  for (TunnelPhase phase : phases) heard.push_back(policy.next(phase));
  return heard;
}

TEST(NoticePolicy, TellsDropsReturnsAndBlocksButNotWhatTheUserAskedFor) {
  const auto none = std::nullopt;
  struct Case {
    const char* what;
    std::vector<TunnelPhase> phases;
    std::vector<std::optional<Notice>> heard;
  };
  const Case cases[] = {
      {"a connect and a disconnect the user asked for",
       {P::connecting, P::connected, P::disconnecting, P::disconnected},
       {none, none, none, none}},
      {"a tunnel that ends by itself",
       {P::connecting, P::connected, P::disconnected},
       {none, none, Notice::lost}},
      {"a tunnel lost while the kill switch holds",
       {P::connecting, P::connected, P::blocked},
       {none, none, Notice::blocked}},
      {"a failed connect that leaves the block",
       {P::connecting, P::blocked},
       {none, Notice::blocked}},
      {"a failed connect without the kill switch", {P::connecting, P::error}, {none, none}},
      {"a drop and a reconnect",
       {P::connected, P::reconnecting, P::connected},
       {none, Notice::lost, Notice::back}},
      {"a drop, a block while reconnecting, then back",
       {P::connected, P::reconnecting, P::blocked, P::connected},
       {none, Notice::lost, Notice::blocked, Notice::back}},
      {"a drop ended by the user's Disconnect, then the user's connect",
       {P::connected, P::reconnecting, P::disconnecting, P::disconnected, P::connecting,
        P::connected},
       {none, Notice::lost, none, none, none, none}},
      {"after a lost tunnel the user's own connect is no return",
       {P::connected, P::disconnected, P::connecting, P::connected},
       {none, Notice::lost, none, none}},
      {"the same phase twice tells once",
       {P::connected, P::blocked, P::blocked},
       {none, Notice::blocked, none}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk(c.phases), c.heard) << c.what;
  }
}

TEST(NoticePolicy, ReadsTheTunnelsRecord) {
  struct Case {
    vpn::VpnStatus status;
    P phase;
  };
  vpn::VpnStatus waiting{vpn::VpnState::Reconnecting};
  waiting.waiting_for_network = true;
  vpn::VpnStatus leftover{vpn::VpnState::Blocked};
  leftover.cause = vpn::BlockCause::Leftover;
  const Case cases[] = {
      {{vpn::VpnState::Disconnected}, P::disconnected},
      {{vpn::VpnState::Connecting}, P::connecting},
      {{vpn::VpnState::Connected}, P::connected},
      {{vpn::VpnState::Reconnecting}, P::reconnecting},
      {waiting, P::reconnecting},
      {{vpn::VpnState::Blocked}, P::blocked},
      {leftover, P::blocked},
      {{vpn::VpnState::Disconnecting}, P::disconnecting},
      {{vpn::VpnState::Error}, P::error},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::phase_of(c.status), c.phase) << vpn::state_text(c.status.state);
  }
}

TEST(DesktopTexts, EnglishUntilThePageSendsItsOwn) {
  app::DesktopTexts texts;
  EXPECT_EQ(texts.text("tray.quit"), "Quit Corvane");
  EXPECT_TRUE(texts.notifications());
  ASSERT_EQ(texts.accept(R"({"texts":{"tray.quit":"Выйти из Corvane","made.up":"x"},)"
                         R"("notifications":false})"),
            "");
  EXPECT_EQ(texts.text("tray.quit"), "Выйти из Corvane");
  // A key the page left out keeps its English text; an unknown one is not taken.
  EXPECT_EQ(texts.text("tray.show"), "Show Window");
  EXPECT_EQ(texts.text("made.up"), "made.up");
  EXPECT_FALSE(texts.notifications());
}

TEST(DesktopTexts, RefusesWhatCannotBeShownAndKeepsTheTextsItHad) {
  const char* refused[] = {
      "[]",
      R"({"texts":{"tray.quit":"Q"}})",
      R"({"texts":{"tray.quit":"Q"},"notifications":"yes"})",
      R"({"texts":[],"notifications":true})",
      R"({"texts":{"tray.quit":5},"notifications":true})",
      R"({"texts":{"tray.quit":""},"notifications":true})",
  };
  app::DesktopTexts texts;
  ASSERT_EQ(texts.accept(R"({"texts":{"tray.quit":"Çık"},"notifications":true})"), "");
  for (const char* args : refused) {
    EXPECT_NE(texts.accept(args), "") << args;
    EXPECT_EQ(texts.text("tray.quit"), "Çık") << args;
  }
  EXPECT_NE(texts.accept(R"({"texts":{"tray.quit":")" + std::string(401, 'x') +
                         R"("},)"
                         R"("notifications":true})"),
            "");
}

TEST(DesktopTexts, TheCommandAnswersAndTellsOfTheChange) {
  app::DesktopTexts texts;
  int changes = 0;
  std::vector<std::pair<bool, std::string>> answers;
  const platform::BridgeAnswer answer = [&](bool ok, std::string json) {
    answers.emplace_back(ok, std::move(json));
  };
  const auto changed = [&] { ++changes; };
  EXPECT_FALSE(app::dispatch_texts_command(texts, "vpn_status", "{}", answer, changed));
  EXPECT_TRUE(app::dispatch_texts_command(
      texts, "app_texts", R"({"texts":{"btn.connect":"Bağlan"},"notifications":true})", answer,
      changed));
  EXPECT_TRUE(app::dispatch_texts_command(texts, "app_texts", "nonsense", answer, changed));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string("null")));
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(changes, 1);
}

TEST(DesktopTexts, TheTrayMenuSpeaksThePagesLanguage) {
  app::DesktopTexts texts;
  ASSERT_EQ(texts.accept(R"({"texts":{"tray.status_blocked":"Durum: Engellendi",)"
                         R"("tray.status_reconnecting_attempt":"Durum: Yeniden, deneme {n}",)"
                         R"("tray.status_waiting_network":"Durum: Ağ bekleniyor",)"
                         R"("tray.show":"Pencereyi göster","tray.quit":"Çık",)"
                         R"("btn.connect":"Bağlan","btn.disconnect":"Bağlantıyı kes"},)"
                         R"("notifications":true})"),
            "");
  testing::FakeTray tray(
      {{}, "Corvane", app::tray_menu_entries(vpn::VpnState::Disconnected), {}, {}});
  app::show_tunnel_state(tray, vpn::VpnStatus{vpn::VpnState::Blocked}, texts);
  std::vector<std::string> shown;
  for (const auto& entry : tray.config.entries) shown.push_back(entry.text);
  EXPECT_EQ(shown, (std::vector<std::string>{"Durum: Engellendi", "Pencereyi göster", "Bağlan",
                                             "Bağlantıyı kes", "Çık"}));
  vpn::VpnStatus again{vpn::VpnState::Reconnecting};
  again.attempt = 3;
  EXPECT_EQ(app::tray_status_text(again, texts), "Durum: Yeniden, deneme 3");
  again.waiting_for_network = true;
  EXPECT_EQ(app::tray_status_text(again, texts), "Durum: Ağ bekleniyor");
}

}  // namespace
}  // namespace corvane
