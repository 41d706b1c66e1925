#include "base/idna.h"

#include <gtest/gtest.h>

namespace orvane::base {
namespace {

// RFC 3492's own samples and names users type: both directions.
TEST(Idna, NamesToTheirASCIIFormAndBack) {
  const std::pair<const char*, const char*> cases[] = {
      {"nas.中国", "nas.xn--fiqs8s"},
      {"例子.测试", "xn--fsqu00a.xn--0zwm56d"},
      {"bücher.example", "xn--bcher-kva.example"},
      {"Home.Example.COM", "home.example.com"},
      {"他们为什么不说中文.example", "xn--ihqwcrb4cv8a8dqg056pqjye.example"},
  };
  for (const auto& [unicode, ascii] : cases) {
    EXPECT_EQ(ToASCIIName(unicode), ascii) << unicode;
    EXPECT_EQ(ToUnicodeName(ascii), std::string(unicode) == "Home.Example.COM" ? ascii : unicode) << ascii;
  }
  EXPECT_EQ(ToASCIIName("nas.xn--fiqs8s"), "nas.xn--fiqs8s") << "an ASCII form stays as it is";
  EXPECT_EQ(ToUnicodeName("xn--zz-!.example"), "xn--zz-!.example") << "what does not decode stays";
  EXPECT_EQ(ToASCIIName("bad\xff.example"), std::nullopt);
  EXPECT_EQ(ToASCIIName(std::string(40, 'a') + "中文中文中文中文中文中文中文中文中文中文.example"), std::nullopt) << "over 63 bytes encoded";
}

}  // namespace
}  // namespace orvane::base
