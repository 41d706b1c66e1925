// Two complete records that differ in a sealed and a plain-looking field, shared by the
// settings-file tests and their save-loop helper.
#pragma once

#include "config/config.h"

namespace orvane::testing {

inline config::Config SampleConfig() {
  config::Config c = config::Default();
  c.CFAPIToken = "cf-token";
  c.ZoneID = "0123456789abcdef0123456789abcdef";
  c.RecordName = "home.example.com";
  c.RecordType = "AAAA";
  c.TTL = 120;
  c.CheckIntervalSec = 600;
  c.DingtalkWebhook = "https://oapi.dingtalk.com/robot/send?access_token=d";
  c.WecomWebhook = "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=w";
  c.NotifyOnStart = true;
  c.AutoStart = true;
  c.ProxyURL = "http://u:p@127.0.0.1:7890";
  c.Debug = true;
  return c;
}

inline config::Config SecondSampleConfig() {
  config::Config c = SampleConfig();
  c.RecordName = "other.example.org";
  c.CFAPIToken = "second-token";
  return c;
}

}  // namespace orvane::testing
