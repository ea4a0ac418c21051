#include "macos-daemon/protocol.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "macos-daemon/conn.h"

namespace qv {
namespace {

Response fullResponse() {
  Response r;
  r.OK = true;
  r.Status = "connected";
  r.Error = "ошибка <a> & b";
  r.Interface = "utun4";
  r.Endpoint = "203.0.113.7:51820";
  r.DNS = "10.8.0.1";
  r.MTU = 1280;
  r.ExternalIP = "203.0.113.7";
  r.DiagnosticError = "—";
  r.LastHandshake = 1700000000;
  r.RX = 18446744073709551615ull;
  r.TX = 42;
  r.ConnectedSince = "2024-05-01T10:00:00+03:00";
  r.Exceptions = {{"example.com", {"93.184.216.34", "93.184.216.35"}, true, ""},
                  {"пример.рф", {}, false, "нет адресов"}};
  return r;
}

TEST(ProtocolEncode, GoldenWireForms) {
  struct Case {
    std::string name;
    std::string got;
    std::string want;
  };
  Response empty;
  Response unknown;
  unknown.Error = "неизвестная операция";
  Response blocked;
  blocked.OK = true;
  blocked.Status = "disconnected";
  blocked.KillSwitch = true;
  blocked.Blocked = "Kill Switch: трафик заблокирован до подключения или отключения";
  Response switchOnly = blocked;
  switchOnly.Blocked.clear();
  Response lapsed = switchOnly;
  lapsed.BlockLapsed = "Kill Switch: блокировка не действует";
  Response badUtf8;
  badUtf8.OK = true;
  badUtf8.Error = std::string("a\xff") + "b\n\"\\";
  const Case cases[] = {
      {"request without domain", encodeRequest({"status", ""}), R"({"action":"status"})"},
      {"request with domain", encodeRequest({"exclude_add", "a<b>&c.рф"}),
       R"({"action":"exclude_add","domain":"a\u003cb\u003e\u0026c.рф"})"},
      {"empty response keeps ok, rx, tx", encodeResponse(empty), R"({"ok":false,"rx":0,"tx":0})"},
      {"unknown action", encodeResponse(unknown), R"({"ok":false,"error":"неизвестная операция","rx":0,"tx":0})"},
      {"invalid UTF-8 replaced, control characters escaped", encodeResponse(badUtf8),
       "{\"ok\":true,\"error\":\"a\xEF\xBF\xBD" "b\\n\\\"\\\\\",\"rx\":0,\"tx\":0}"},
      {"every key in order", encodeResponse(fullResponse()),
       R"({"ok":true,"status":"connected","error":"ошибка \u003ca\u003e \u0026 b","interface":"utun4",)"
       R"("endpoint":"203.0.113.7:51820","dns":"10.8.0.1","mtu":1280,"external_ip":"203.0.113.7",)"
       R"("diagnostic_error":"—","last_handshake":1700000000,"rx":18446744073709551615,"tx":42,)"
       R"("connected_since":"2024-05-01T10:00:00+03:00","exceptions":[)"
       R"({"domain":"example.com","addresses":["93.184.216.34","93.184.216.35"],"active":true},)"
       R"({"domain":"пример.рф","active":false,"error":"нет адресов"}]})"},
      {"kill switch keys last", encodeResponse(blocked),
       R"({"ok":true,"status":"disconnected","rx":0,"tx":0,"kill_switch":true,)"
       R"("blocked":"Kill Switch: трафик заблокирован до подключения или отключения"})"},
      {"kill switch without a block", encodeResponse(switchOnly),
       R"({"ok":true,"status":"disconnected","rx":0,"tx":0,"kill_switch":true})"},
      {"a block that lapsed", encodeResponse(lapsed),
       R"({"ok":true,"status":"disconnected","rx":0,"tx":0,"kill_switch":true,)"
       R"("block_lapsed":"Kill Switch: блокировка не действует"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ProtocolEncode, GoldenPrintedForm) {
  const std::string want = R"({
  "ok": true,
  "status": "connected",
  "error": "ошибка \u003ca\u003e \u0026 b",
  "interface": "utun4",
  "endpoint": "203.0.113.7:51820",
  "dns": "10.8.0.1",
  "mtu": 1280,
  "external_ip": "203.0.113.7",
  "diagnostic_error": "—",
  "last_handshake": 1700000000,
  "rx": 18446744073709551615,
  "tx": 42,
  "connected_since": "2024-05-01T10:00:00+03:00",
  "exceptions": [
    {
      "domain": "example.com",
      "addresses": [
        "93.184.216.34",
        "93.184.216.35"
      ],
      "active": true
    },
    {
      "domain": "пример.рф",
      "active": false,
      "error": "нет адресов"
    }
  ]
}
)";
  EXPECT_EQ(printResponse(fullResponse()), want);

  Response down;
  down.OK = true;
  down.Status = "disconnected";
  EXPECT_EQ(printResponse(down), "{\n  \"ok\": true,\n  \"status\": \"disconnected\",\n  \"rx\": 0,\n  \"tx\": 0\n}\n");
}

TEST(ProtocolDecode, RequestTable) {
  enum Want { ok, incomplete, invalid };
  struct Case {
    std::string input;
    Want want;
    Request request;
  };
  const Case cases[] = {
      {R"({"action":"status"})", ok, {"status", ""}},
      {R"({"Action":"connect"})", ok, {"connect", ""}},
      {R"({"ACTION":"exclude_add","DoMaIn":"example.com"})", ok, {"exclude_add", "example.com"}},
      {R"({})", ok, {"", ""}},
      {R"({"domain":"x"})", ok, {"", "x"}},
      {" \n{\"action\":\"status\"}\n", ok, {"status", ""}},
      {R"({"action":"status"} trailing garbage {)", ok, {"status", ""}},
      {R"({"action":"a","Action":"b"})", ok, {"b", ""}},
      {R"({"action":"\u003c"})", ok, {"<", ""}},
      {"", incomplete, {}},
      {"  ", incomplete, {}},
      {R"({"action":"sta)", incomplete, {}},
      {R"({"action":"status")", incomplete, {}},
      {"{\"action\":\"\xD0", incomplete, {}},  // a character cut between reads
      {R"({"action":"status","extra":1})", invalid, {}},
      {R"({"action":"status","extra":"x"})", invalid, {}},
      {R"({"actions":"status"})", invalid, {}},
      {R"({"action":1})", invalid, {}},
      {R"({"action":null})", invalid, {}},
      {R"({"action":["status"]})", invalid, {}},
      {R"({"action":"connect","domain":false})", invalid, {}},
      {R"(["status"])", invalid, {}},
      // What does not start an object never becomes a request, even while it
      // could still grow.
      {"[", invalid, {}},
      {"8998", invalid, {}},
      {" \n899.", invalid, {}},
      {R"("status")", invalid, {}},
      {R"(null)", invalid, {}},
      {R"({"action" "status"})", invalid, {}},
      {"{\"action\":\"\xFF\"}", invalid, {}},
      {"status", invalid, {}},
  };
  for (const auto& c : cases) {
    auto d = decodeRequest(c.input);
    switch (c.want) {
      case ok:
        ASSERT_TRUE(d && *d) << c.input;
        EXPECT_EQ(**d, c.request) << c.input;
        break;
      case incomplete:
        EXPECT_TRUE(d && !*d) << c.input;
        break;
      case invalid:
        EXPECT_FALSE(d) << c.input;
        break;
    }
  }
}

TEST(ProtocolDecode, ResponseRoundTripAndLeniency) {
  auto d = decodeResponse(encodeResponse(fullResponse()) + "\n");
  ASSERT_TRUE(d && *d);
  EXPECT_EQ(**d, fullResponse());
  Response blocked = fullResponse();
  blocked.KillSwitch = true;
  blocked.Blocked = "заблокировано";
  blocked.BlockLapsed = "не действует";
  d = decodeResponse(encodeResponse(blocked));
  ASSERT_TRUE(d && *d);
  EXPECT_EQ(**d, blocked);

  // Unknown keys are ignored, keys match in any case, null leaves a field empty.
  d = decodeResponse(R"({"OK":true,"future":{"x":[1,2]},"Status":"connected","mtu":null,"rx":5})");
  ASSERT_TRUE(d && *d);
  Response want;
  want.OK = true;
  want.Status = "connected";
  want.RX = 5;
  EXPECT_EQ(**d, want);

  // A long answer is not cut.
  Response big;
  big.Error = std::string(100000, 'x');
  d = decodeResponse(encodeResponse(big));
  ASSERT_TRUE(d && *d);
  EXPECT_EQ((*d)->Error.size(), 100000u);

  d = decodeResponse(R"({"ok":true,"rx":)");
  EXPECT_TRUE(d && !*d);

  for (std::string bad : {R"({"ok":"true"})", R"({"rx":-1})", R"({"mtu":1.5})", R"({"rx":18446744073709551616})",
                          R"({"last_handshake":9223372036854775808})", R"({"exceptions":{}})",
                          R"({"exceptions":[{"addresses":[1]}]})", R"({"kill_switch":1})", R"({"blocked":true})",
                          R"([])", R"(x)"}) {
    EXPECT_FALSE(decodeResponse(bad)) << bad;
  }
}

// Feeds chunks into one end of a socket pair, then closes it, and returns
// what the service-side reader made of them.
std::optional<Request> receiveFrom(const std::vector<std::string>& chunks, bool close = true) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::thread writer([&] {
    for (const auto& c : chunks) {
      EXPECT_EQ(::write(sv[1], c.data(), c.size()), static_cast<ssize_t>(c.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (close) ::shutdown(sv[1], SHUT_WR);
  });
  Conn c(sv[0], Conn::Clock::now() + std::chrono::seconds(5));
  auto r = receiveRequest(c);
  writer.join();
  ::close(sv[1]);
  return r;
}

TEST(ProtocolReceive, ServiceSideReception) {
  // Answered as soon as the value is complete, without waiting for the end.
  EXPECT_EQ(receiveFrom({R"({"act)", R"(ion":"st)", R"(atus"})"}, false), (Request{"status", ""}));
  // 1024 bytes are enough when the value ends inside them.
  std::string fits = R"({"action":"exclude_add","domain":")";
  fits += std::string(1024 - fits.size() - 2, 'a') + "\"}";
  ASSERT_EQ(fits.size(), 1024u);
  EXPECT_TRUE(receiveFrom({fits + "ignored"}));
  // One byte more is not.
  std::string tooLong = R"({"action":"exclude_add","domain":")" + std::string(1024, 'a') + "\"}";
  EXPECT_FALSE(receiveFrom({tooLong}));
  EXPECT_FALSE(receiveFrom({tooLong.substr(0, 600), tooLong.substr(600)}));
  // Leading white space counts towards the limit.
  EXPECT_FALSE(receiveFrom({std::string(1020, ' ') + R"({"action":"status"})"}));
  // The stream ends before the value does.
  EXPECT_FALSE(receiveFrom({R"({"action":"status")"}));
  EXPECT_FALSE(receiveFrom({}));
  EXPECT_FALSE(receiveFrom({R"({"action":"status","x":1})"}));
}

TEST(ProtocolReceive, ClientSideReadErrors) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ::close(sv[1]);
  Conn closed(sv[0]);
  auto r = receiveResponse(closed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "helper закрыл соединение без ответа");

  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Conn silent(sv[0], Conn::Clock::now() + std::chrono::milliseconds(20));
  r = receiveResponse(silent);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "ответ helper не получен: время ожидания на сокете истекло");
  ::close(sv[1]);
}

}  // namespace
}  // namespace qv
