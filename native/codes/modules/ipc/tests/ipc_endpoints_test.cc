// The two IPC endpoints on their real socket names, "ob_gs.socket"
// (served) and "ob_ui.socket" (connected to), in the socket folder of this
// test process: envelopes both ways, frames that are no envelope,
// connection state and the socket files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "deploy_settings.h"
#include "ipc_cloud_plugin.h"
#include "ipc_electron_ui.h"
#include "test_support/local_socket.h"
#include "test_support/waiters.h"
#include "thread_pool.h"

namespace orbion_mac::modules {
namespace {

using orbion_data::ob_gs::GSOrbionMessage;
using orbion_data::ob_ui::OrbionMessage;
using test_support::LocalConnection;
using test_support::LocalListener;

// The deployment settings are read on first use, after the test main has
// set this process's socket folder.
std::string PluginSocket() { return common::DeploySettings::Get().SocketFile("ob_gs.socket"); }
std::string UiSocket() { return common::DeploySettings::Get().SocketFile("ob_ui.socket"); }

// Uses lstat, so a symbolic link counts as a file even when its target is gone. A failure of lstat
// for another reason also reads as "no file".
bool FileExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Events in arrival order ("connected", "disconnected", "cmd 7"), and a
// hook that runs inside each listener call.
class EventLog {
 public:
  // The hook runs before the event is visible, so a test that waited for
  // the event also sees what the hook did.
  void Add(const std::string& event) {
    // Runs before mutex_ is taken, so a hook may take its time or call Events() without blocking
    // on this log.
    if (hook) hook(event);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so a test can compare it while the endpoint's threads go
  // on adding events.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  // Counts from the start of the log, not from this call: after one reconnect a test must ask for
  // "connected" 2, since 1 is already met and returns at once. False means the deadline passed
  // first.
  bool WaitForCount(const std::string& event, std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, test_support::kWaitDeadline, [&] {
      return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event)) >= count;
    });
  }

  // Add reads this without the lock, so set it before the endpoint can report anything, that is,
  // before InitSocket.
  std::function<void(const std::string&)> hook;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

class PluginListener final : public IIpcCloudPluginListener, public EventLog {
 public:
  // Records the command's number rather than its name, so a value outside the enum still gives a
  // distinct event: 99 becomes "cmd 99". The other fields of the message are not recorded.
  void OnStreamcoreData(GSOrbionMessage& message) override {
    Add("cmd " + std::to_string(static_cast<int>(message.cmd())));
  }
  void OnGsConnected() override { Add("connected"); }
  void OnGsDisConnected() override { Add("disconnected"); }
};

class UiListener final : public IIpcElectronUiListener, public EventLog {
 public:
  void OnUIData(OrbionMessage& message) override { Add("cmd " + std::to_string(static_cast<int>(message.cmd()))); }
  void OnConnectedUI() override { Add("connected"); }
  void OnDisConnectedUI() override { Add("disconnected"); }
};

// The game id serves as a tag: a test gives each send its own number and reads it back to tell
// which one arrived.
GSOrbionMessage StopRequest(uint64_t game_id) {
  GSOrbionMessage message;
  message.set_cmd(orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  message.mutable_stop_game_req()->set_game_id(game_id);
  return message;
}

template <class Message>
std::string Bytes(const Message& message) {
  // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns a string.
  std::string bytes;
  EXPECT_TRUE(message.SerializeToString(&bytes));
  return bytes;
}

// Payloads that are no envelope of either link: a cut varint, and field
// number 0.
std::vector<std::string> NotEnvelopes() { return {std::string("\xff\xff\xff", 3), std::string("\x00", 1)}; }

// Text fields holding bytes that are not UTF-8 (C3 28): a plug-in launch
// request whose session id has them, and a UI ticket update whose ticket has
// them.
const std::string kPluginTextNotUtf8("\x08\x01\x2a\x04\x12\x02\xc3\x28", 8);
const std::string kUiTextNotUtf8("\x08\x03\x32\x04\x0a\x02\xc3\x28", 8);

class IpcEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override { common::ThreadPool::GetInstance()->Initialize(); }
};

// Tags its four sends 1 to 4. Sends 1 and 3 have no peer and must return false; 2 and 4 must
// arrive, each on the connection open at that time.
TEST_F(IpcEndpointsTest, PluginEndpointSendsOnlyWhileAPluginIsConnected) {
  auto endpoint = std::make_shared<IpcCloudPlugin>();
  auto listener = std::make_shared<PluginListener>();
  ASSERT_TRUE(endpoint->Init());
  // Listeners are added before InitSocket opens the socket, so the first connect cannot slip past
  // them.
  ASSERT_TRUE(endpoint->AddListener(listener));
  ASSERT_TRUE(endpoint->InitSocket());
  struct stat st {};
  ASSERT_EQ(lstat(PluginSocket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_FALSE(endpoint->SendData2CloudPlugin(StopRequest(1))) << "no plug-in yet";

  LocalConnection first = LocalConnection::Connect(PluginSocket());
  ASSERT_TRUE(first.valid());
  // A connect on a Unix socket can succeed while the connection still waits to be accepted. Only
  // the event shows that the endpoint has taken it; sending earlier would race with the accept.
  ASSERT_TRUE(listener->WaitForCount("connected", 1));
  ASSERT_TRUE(endpoint->SendData2CloudPlugin(StopRequest(2)));
  std::string payload;
  ASSERT_EQ(first.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  GSOrbionMessage received;
  ASSERT_TRUE(received.ParseFromString(payload));
  EXPECT_EQ(received.cmd(), orbion_data::ob_gs::CMD_O2G_STOP_GAME_REQUEST);
  EXPECT_EQ(received.stop_game_req().game_id(), 2u);

  first.Close();
  // The endpoint learns of the close on its own time, so send 3 has to wait for this event to be a
  // fair check.
  ASSERT_TRUE(listener->WaitForCount("disconnected", 1));
  EXPECT_FALSE(endpoint->SendData2CloudPlugin(StopRequest(3))) << "the plug-in has left";

  LocalConnection second = LocalConnection::Connect(PluginSocket());
  ASSERT_TRUE(second.valid());
  // The count is 2 because the first plug-in's "connected" is still in the log.
  ASSERT_TRUE(listener->WaitForCount("connected", 2));
  ASSERT_TRUE(endpoint->SendData2CloudPlugin(StopRequest(4)));
  ASSERT_EQ(second.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  ASSERT_TRUE(received.ParseFromString(payload));
  // The first frame on the new connection is 4, which shows that the refused send 3 was not kept
  // and delivered later.
  EXPECT_EQ(received.stop_game_req().game_id(), 4u);

  endpoint->Uninitialize();
  EXPECT_FALSE(FileExists(PluginSocket()));
  EXPECT_TRUE(second.WaitForClose());
  // There is no second "disconnected": a connection ended by Uninitialize is not reported, unlike
  // one the plug-in closes.
  EXPECT_EQ(listener->Events(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
}

TEST_F(IpcEndpointsTest, PluginListenerMaySendOnConnectButNotOnDisconnect) {
  auto endpoint = std::make_shared<IpcCloudPlugin>();
  auto listener = std::make_shared<PluginListener>();
  // Both flags start at the opposite of the expected result, so a hook that never ran fails the
  // test.
  bool sent_on_connect = false;
  bool sent_on_disconnect = true;
  // Captures locals by reference, so Uninitialize has to come before the test returns. The flags
  // need no lock of their own: the hook writes them before Add takes mutex_, and the test reads
  // them after a wait on that mutex.
  listener->hook = [&](const std::string& event) {
    if (event == "connected") sent_on_connect = endpoint->SendData2CloudPlugin(StopRequest(5));
    if (event == "disconnected") sent_on_disconnect = endpoint->SendData2CloudPlugin(StopRequest(6));
  };
  ASSERT_TRUE(endpoint->Init());
  endpoint->AddListener(listener);
  ASSERT_TRUE(endpoint->InitSocket());

  LocalConnection plugin = LocalConnection::Connect(PluginSocket());
  ASSERT_TRUE(plugin.valid());
  std::string payload;
  // Needs no wait for "connected", since the hook's send is the only source of a frame here.
  ASSERT_EQ(plugin.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  GSOrbionMessage received;
  ASSERT_TRUE(received.ParseFromString(payload));
  EXPECT_EQ(received.stop_game_req().game_id(), 5u);
  plugin.Close();
  // The flags are read after this wait and not right after the frame, which can reach the plug-in
  // before the send that wrote it has returned.
  ASSERT_TRUE(listener->WaitForCount("disconnected", 1));
  EXPECT_TRUE(sent_on_connect);
  EXPECT_FALSE(sent_on_disconnect);
  endpoint->Uninitialize();
}

TEST_F(IpcEndpointsTest, PluginFramesThatAreNoEnvelopeAreDropped) {
  auto endpoint = std::make_shared<IpcCloudPlugin>();
  auto listener = std::make_shared<PluginListener>();
  ASSERT_TRUE(endpoint->Init());
  endpoint->AddListener(listener);
  ASSERT_TRUE(endpoint->InitSocket());
  LocalConnection plugin = LocalConnection::Connect(PluginSocket());
  ASSERT_TRUE(plugin.valid());

  // The bad frames go first on the same connection. If one of them closed it or reached the
  // listener, the exact event list below would differ.
  for (const std::string& bad : NotEnvelopes()) ASSERT_TRUE(plugin.WriteFrame(bad));
  ASSERT_TRUE(plugin.WriteFrame(kPluginTextNotUtf8));
  // A command no one knows is still handed on, and so is a known one.
  GSOrbionMessage unknown;
  unknown.set_cmd(static_cast<orbion_data::ob_gs::OrbionCmd>(99));
  GSOrbionMessage ready;
  ready.set_cmd(orbion_data::ob_gs::CMD_G2O_INITED_NOTIFY);
  ready.mutable_inited_notify()->set_pid(4711);
  ASSERT_TRUE(plugin.WriteFrame(Bytes(unknown)));
  ASSERT_TRUE(plugin.WriteFrame(Bytes(ready)));
  // The ready message is the last one written and shows up as "cmd 13". Frames are handled in
  // order, so once it is logged the earlier ones have been dealt with.
  ASSERT_TRUE(listener->WaitForCount("cmd 13", 1));
  EXPECT_EQ(listener->Events(), (std::vector<std::string>{"connected", "cmd 99", "cmd 13"}));
  endpoint->Uninitialize();
}

// Registers `gone` between two entries of the same listener, so calls to `twice` are needed on
// both sides of the missing one. A listener added twice is called twice for each event.
TEST_F(IpcEndpointsTest, PluginListenersTwiceAndGone) {
  auto endpoint = std::make_shared<IpcCloudPlugin>();
  auto twice = std::make_shared<PluginListener>();
  auto gone = std::make_shared<PluginListener>();
  ASSERT_TRUE(endpoint->Init());
  endpoint->AddListener(twice);
  endpoint->AddListener(gone);
  endpoint->AddListener(twice);
  ASSERT_TRUE(endpoint->InitSocket());
  // Drops the test's reference after registration and before a plug-in connects, so the
  // notifications meet an entry whose listener has gone.
  gone.reset();
  LocalConnection plugin = LocalConnection::Connect(PluginSocket());
  ASSERT_TRUE(plugin.valid());
  ASSERT_TRUE(plugin.WriteFrame(Bytes(StopRequest(1))));
  ASSERT_TRUE(twice->WaitForCount("cmd 2", 2));
  EXPECT_EQ(twice->Events(), (std::vector<std::string>{"connected", "connected", "cmd 2", "cmd 2"}));
  endpoint->Uninitialize();
}

TEST_F(IpcEndpointsTest, UiEndpointTalksToTheUiAndLeavesItsSocketFile) {
  // Has to listen before InitSocket, which connects at once and fails when no UI is there.
  LocalListener ui(UiSocket());
  auto endpoint = std::make_shared<IpcElectronUi>();
  auto listener = std::make_shared<UiListener>();
  bool sent_on_connect = false;
  listener->hook = [&](const std::string& event) {
    if (event != "connected") return;
    OrbionMessage notice;
    notice.set_cmd(orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
    notice.mutable_inited_notify()->set_pid(4711);
    sent_on_connect = endpoint->SendData2Electron(notice);
  };
  ASSERT_TRUE(endpoint->Init());
  ASSERT_TRUE(endpoint->AddListener(listener));
  ASSERT_TRUE(endpoint->InitSocket());
  // Checked without a wait on purpose: the connect notification has to run inside InitSocket.
  EXPECT_EQ(listener->Events(), std::vector<std::string>{"connected"}) << "before InitSocket returned";
  EXPECT_TRUE(sent_on_connect);

  // Accepting this late works because the kernel queues the connection and holds the frame the
  // hook has already sent.
  LocalConnection peer = ui.Accept();
  ASSERT_TRUE(peer.valid());
  std::string payload;
  ASSERT_EQ(peer.ReadFrame(&payload), LocalConnection::ReadStatus::kFrame);
  OrbionMessage received;
  ASSERT_TRUE(received.ParseFromString(payload));
  EXPECT_EQ(received.cmd(), orbion_data::ob_ui::CMD_OB2UI_INITED_NOTIFY);
  EXPECT_EQ(received.inited_notify().pid(), 4711u);

  for (const std::string& bad : NotEnvelopes()) ASSERT_TRUE(peer.WriteFrame(bad));
  ASSERT_TRUE(peer.WriteFrame(kUiTextNotUtf8));
  OrbionMessage request;
  request.set_cmd(orbion_data::ob_ui::CMD_UI2OB_GAME_INFO_REQUEST);
  ASSERT_TRUE(peer.WriteFrame(Bytes(request)));
  ASSERT_TRUE(listener->WaitForCount("cmd 4", 1));

  peer.Close();
  ASSERT_TRUE(listener->WaitForCount("disconnected", 1));
  // The three bad frames written before the request left no event, and the connection outlived
  // them.
  EXPECT_EQ(listener->Events(), (std::vector<std::string>{"connected", "cmd 4", "disconnected"}));
  EXPECT_FALSE(endpoint->SendData2Electron(request)) << "the UI has left";

  endpoint->Uninitialize();
  EXPECT_TRUE(FileExists(UiSocket())) << "the UI's socket file is not ours to remove";
}

// Covers the endpoint ending the connection itself: the peer sees the close, the listener hears
// nothing, and the socket file stays.
TEST_F(IpcEndpointsTest, UiEndpointClosesItsConnectionAtTheEnd) {
  LocalListener ui(UiSocket());
  auto endpoint = std::make_shared<IpcElectronUi>();
  auto listener = std::make_shared<UiListener>();
  ASSERT_TRUE(endpoint->Init());
  endpoint->AddListener(listener);
  ASSERT_TRUE(endpoint->InitSocket());
  LocalConnection peer = ui.Accept();
  ASSERT_TRUE(peer.valid());
  endpoint->Uninitialize();
  EXPECT_TRUE(peer.WaitForClose());
  EXPECT_TRUE(FileExists(UiSocket()));
  EXPECT_EQ(listener->Events(), std::vector<std::string>{"connected"}) << "no notification for our own end";
}

TEST_F(IpcEndpointsTest, UiEndpointWithoutAUi) {
  // The tests of this process share one socket folder, so a file left by an earlier one is
  // removed. The result is ignored because there may be none.
  unlink(UiSocket().c_str());
  auto endpoint = std::make_shared<IpcElectronUi>();
  auto listener = std::make_shared<UiListener>();
  ASSERT_TRUE(endpoint->Init());
  endpoint->AddListener(listener);
  EXPECT_FALSE(endpoint->InitSocket());
  OrbionMessage notice;
  notice.set_cmd(orbion_data::ob_ui::CMD_OB2UI_GAME_INFO_RESPONSE);
  EXPECT_FALSE(endpoint->SendData2Electron(notice));
  // A failed connect is reported by InitSocket's result alone, with neither "connected" nor
  // "disconnected".
  EXPECT_TRUE(listener->Events().empty());
  endpoint->Uninitialize();
}

}  // namespace
}  // namespace orbion_mac::modules
