#pragma once

// A filled crash upload known to the tests and to the peer program, so that
// each side can check what the other wrote.

#include "kravik/quor_structs.h"

namespace kravik::test_peer {

// Bytes from a list of numbers, for byte examples.
inline KRVData Bytes(std::initializer_list<int> list) {
  KRVData d;
  for (int b : list) d.push_back(static_cast<uint8_t>(b));
  return d;
}

inline KRVExceptionUpload SampleUpload() {
  KRVExceptionUpload u;
  u.type = "crash";
  u.crashTime = 1700000000123;
  u.expName = "SIGSEGV";
  u.expMessage = std::string(300, 'm');
  u.allStacks = KRVStringMap{{"0", "frame a"}, {"1", "frame b"}};
  u.session = KRVAppSession();
  u.session->sessionId = "S1";
  u.session->events = std::vector<std::string>{"e1", "e2"};
  u.crashCount = 3;
  u.appInfo = KRVAppInfo();
  u.appInfo->name = "OrbionMac";
  u.libInfos = std::vector<KRVAppInfo>(2);
  (*u.libInfos)[1].UUID = "ABCD";
  u.attaches = std::vector<KRVAttachment>(1);
  (*u.attaches)[0].type = 2;
  (*u.attaches)[0].fileName = "kraviklog.txt";
  (*u.attaches)[0].data = KRVData{1, 2, 3};
  u.coldStart = false;
  return u;
}

}  // namespace kravik::test_peer
