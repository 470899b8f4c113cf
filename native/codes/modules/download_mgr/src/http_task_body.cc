// The body of the range transfer: each response is judged at its first
// body bytes against the range its request asked for (range_rules.h), and
// no byte past the block reaches the temporary file. Runs inside libcurl's
// write callback on the task's worker thread.

#include "http_task.h"
#include "log_utils.h"
#include "reply_head.h"

namespace orbion_mac::modules {
namespace {

// For the log, in the order of ReplyFit.
const char* FitName(ReplyFit fit) {
  static constexpr const char* kNames[] = {"append",      "restart",      "wrong start",
                                           "wrong total", "wrong length", "other version"};
  return kNames[static_cast<size_t>(fit)];
}

}  // namespace

size_t HttpTask::SaveData(const char* data, size_t n) {
  run_.try_bytes += n;
  if (control_.stopped()) return 0;
  if (control_.step() != TaskStep::kRunning) {
    LOG_ERROR("[HttpTask]SaveData, status error, task_id:{}, cur_step:{}", run_.task_id,
              static_cast<uint32_t>(control_.step()));
    // The block is complete and the body goes on: it is not the file asked for.
    return RefuseOverrun();
  }
  // The status as libcurl read it: the status line's own parse only serves
  // the log and cannot read every form of it (such as "HTTP/2 200").
  long code = 0;
  curl_easy_getinfo(param_.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    // Once a request, at its body's first bytes: the body comes in as many
    // pieces as the server likes (up to the cut, which logs its own line).
    if (run_.dropped_body_bytes == 0) {
      LOG_ERROR("[HttpTask]SaveData, response code error, task_id:{}, rsp_code:{}", run_.task_id, code);
    }
    return TakeDroppedBody(n) ? n : 0;
  }
  if (!run_.reply_checked && !CheckReply(code)) return 0;
  return SaveBlock(data, n);
}

bool HttpTask::CheckReply(long status) {
  run_.reply_checked = true;
  ReplyHead reply = ReadReplyHead(param_.curl);
  reply.status = status;
  const ReplyFit fit = JudgeReply(run_.ask, reply);
  if (fit == ReplyFit::kRestart) {
    // The server sent the whole file from its first byte (it ignored the
    // range, or the file changed since its version was recorded): the
    // file starts over instead of getting it appended.
    LOG_KEYINFO("[HttpTask]SaveData, range not honoured, file restarts, task_id:{}, curpos:{}", run_.task_id,
                run_.current);
    if (!RestartFile()) return false;
    run_.block = run_.head.total;
    run_.ask.first = 0;
  } else if (fit != ReplyFit::kAppend) {
    LOG_ERROR("[HttpTask]SaveData, reply does not fit the range, task_id:{}, fit:{}, asked:{}-{}/{}, status:{}",
              run_.task_id, FitName(fit), run_.ask.first, run_.ask.last, run_.ask.total, status);
    run_.reply_refused = true;
    // Bytes of another version are of no use to any later run.
    if (fit == ReplyFit::kOtherVersion) RestartFile();
    return false;
  }
  if (run_.current == 0) {
    // The file begins with this response: its bytes are of its version, or
    // else of the one the size probe saw a moment ago.
    std::string validator = ChooseValidator(reply.etag, reply.last_modified);
    if (validator.empty()) validator = ChooseValidator(run_.probe_reply.etag, run_.probe_reply.last_modified);
    file_.SetValidator(validator);
  }
  return true;
}

size_t HttpTask::SaveBlock(const char* data, size_t n) {
  if (BytesWithinBlock(run_.block, run_.current - run_.start, n) < n) return RefuseOverrun();
  const size_t written = file_.Append(data, n);
  if (written != n) {
    LOG_ERROR("[HttpTask]SaveBlock, write data failed");
    LOG_ERROR("[HttpTask]SaveBlock, saved data size not match download size, {} != {}", written, n);
    if (written == 0) return 0;
  }
  run_.current += written;
  if (run_.block != 0 && run_.current - run_.start >= run_.block) {
    LOG_KEYINFO("[HttpTask]SaveBlock, task finished, task_id:{}, url:{}, block_size:{}, start_offset:{}, curPos:{}",
                run_.task_id, run_.url, run_.block, run_.start, run_.current);
    control_.set_step(TaskStep::kDone);
    return written;
  }
  if (run_.chunk_lines.Take(written)) {
    LOG_TRACE("[HttpTask]SaveBlock, success, task_id:{}, curpos:{}, saved:{}", run_.task_id, run_.current, written);
  }
  return written;
}

bool HttpTask::TakeDroppedBody(size_t n) {
  run_.dropped_body_bytes += n;
  if (run_.dropped_body_bytes <= kMaxDroppedBodyBytes) return true;
  LOG_ERROR(
      "[HttpTask]TakeDroppedBody, body not for the file runs past {} bytes, request ended, task_id:{}, "
      "bytes refused:{}",
      kMaxDroppedBodyBytes, run_.task_id, run_.dropped_body_bytes);
  run_.dropped_body_cut = true;
  return false;
}

size_t HttpTask::RefuseOverrun() {
  // A body longer than the range: the bytes this response wrote cannot be
  // told apart from the rest, so they go and the request fails.
  LOG_ERROR("[HttpTask]SaveBlock, body runs past the block, task_id:{}, block:{}, first:{}", run_.task_id,
            run_.block, run_.ask.first);
  run_.reply_refused = true;
  if (file_.TruncateTo(run_.ask.first)) run_.current = run_.ask.first;
  control_.set_step(TaskStep::kRunning);
  return 0;
}

}  // namespace orbion_mac::modules
