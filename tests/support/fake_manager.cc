#include "tests/support/fake_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/platform.h"
#include "common/process_testing.h"

namespace qj::fake {

namespace {

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

}  // namespace

FakeManager::FakeManager(bool other_byte_order, bool ipv6)
    : other_order_(other_byte_order), ipv6_(ipv6) {
  listener_ = platform::bind_loopback(ipv6, true, port_);
  if (listener_ < 0) error = "cannot listen on the loopback address";
}

FakeManager::~FakeManager() {
  if (pid_ > 0) test_support::kill_program(pid_);
  test_support::close_pipe(output_pipe_);
  platform::close_socket(link_);
  platform::close_socket(listener_);
}

std::string FakeManager::address() const {
  return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

bool FakeManager::fail(std::string what) {
  error = std::move(what);
  return false;
}

bool FakeManager::start_agent(const AgentCase& agent_case, const AgentStart& how) {
  if (listener_ < 0) return fail("not listening");
  try {
    root_.emplace();
  } catch (const std::filesystem::filesystem_error&) {
    return fail("cannot make a temporary folder");
  }
  work_ = how.folder.empty() ? root_->path("work").string() : how.folder;
  std::error_code ec;
  std::filesystem::create_directories(work_, ec);
  if (ec) return fail("cannot make " + work_);
  for (const auto& [name, contents] : agent_case.files) {
    std::ofstream out(work_ + "/" + name, std::ios::binary);
    out << contents;
    if (!out) return fail("cannot write " + name);
  }
  for (const std::string& name : agent_case.executables) {
    std::filesystem::permissions(work_ + "/" + name, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, ec);
    if (ec) return fail("cannot mark " + name + " executable");
  }
  // The agent starts in its folder: a relative path would no longer lead to it.
  std::vector<std::string> argv{std::filesystem::absolute(agent_case.agent_path, ec).string()};
  if (how.under_nohup) argv.insert(argv.begin(), "/usr/bin/nohup");
  argv.insert(argv.end(), agent_case.arguments.begin(), agent_case.arguments.end());
  argv.push_back("/h");
  argv.push_back(address());
  pid_ = test_support::start_program(argv, work_, root_->path("stdout").string(),
                                 root_->path("stderr").string(), how.own_group,
                                 how.output_to_pipe ? &output_pipe_ : nullptr, how.closed_descriptor);
  if (pid_ < 0) return fail("cannot start " + agent_case.agent_path);
  return true;
}

bool FakeManager::wait_agent(AgentEnd& end, int wait_ms) {
  if (ended_) {
    end.exit_code = exit_code_;
  } else if (pid_ < 0) {
    return fail("no agent was started");
  } else if (!test_support::wait_program(pid_, wait_ms, end.exit_code)) {
    test_support::kill_program(pid_);
    pid_ = -1;
    return fail("the agent did not end within " + std::to_string(wait_ms) + " ms");
  }
  pid_ = -1;
  end.out = root_->read("stdout");
  end.err = root_->read("stderr");
  return true;
}

void FakeManager::close_agent_output() {
  test_support::close_pipe(output_pipe_);
  output_pipe_ = -1;
}

bool FakeManager::accept_agent() {
  if (listener_ < 0) return fail("not listening");
  // In slices, so that an agent that ends without connecting is seen at once.
  for (int waited = 0; waited < accept_timeout_ms; waited += 100) {
    link_ = platform::accept_within(listener_, std::min(100, accept_timeout_ms - waited));
    if (link_ >= 0) {
      platform::set_no_delay(link_);
      return true;
    }
    if (pid_ > 0 && test_support::wait_program(pid_, 0, exit_code_)) {
      pid_ = -1;
      ended_ = true;
      return fail("the agent ended without connecting");
    }
  }
  return fail("no agent connected within " + std::to_string(accept_timeout_ms) + " ms");
}

template <typename T>
std::string FakeManager::encode(std::span<const T> values) const {
  std::string bytes;
  for (const T& v : values) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    if (other_order_) std::reverse(b, b + sizeof b);
    bytes.append(b, sizeof b);
  }
  return bytes;
}

template <typename T>
bool FakeManager::receive_numbers(std::size_t n, std::vector<T>& values) {
  std::string bytes;
  if (!receive_raw(n * sizeof(T), bytes)) return false;
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    char* b = bytes.data() + i * sizeof(T);
    if (other_order_) std::reverse(b, b + sizeof(T));
    std::memcpy(&values[i], b, sizeof(T));
  }
  return true;
}

bool FakeManager::send_raw(std::string_view bytes) {
  if (link_ < 0) return fail("no link");
  if (platform::send_all(link_, bytes.data(), bytes.size()) != 0) return fail("send failed");
  return true;
}

bool FakeManager::receive_raw(std::size_t n, std::string& bytes) {
  if (link_ < 0) return fail("no link");
  bytes.assign(n, '\0');
  const int r = platform::recv_all_within(link_, bytes.data(), n, timeout_ms);
  if (r == -2)
    return fail("timed out after " + std::to_string(timeout_ms) + " ms waiting for " +
                std::to_string(n) + " bytes");
  if (r != 0)
    return fail("the agent closed the link while " + std::to_string(n) + " bytes were due");
  return true;
}

bool FakeManager::send_ints(std::span<const int32_t> values) { return send_raw(encode(values)); }

bool FakeManager::send_doubles(std::span<const double> values) { return send_raw(encode(values)); }

bool FakeManager::send_text(std::string_view text, std::size_t width) {
  return send_raw(padded(text, width));
}

bool FakeManager::receive_ints(std::size_t n, std::vector<int32_t>& values) {
  return receive_numbers(n, values);
}

bool FakeManager::receive_doubles(std::size_t n, std::vector<double>& values) {
  return receive_numbers(n, values);
}

bool FakeManager::send_probe() {
  const int16_t one = 1;
  return send_raw(encode(std::span<const int16_t>(&one, 1)));
}

bool FakeManager::send_node_number(int32_t node) { return send_ints({&node, 1}); }

bool FakeManager::receive_hello(Hello& hello) {
  std::vector<int32_t> word;
  std::vector<float> speed;
  if (!receive_ints(1, word) || !receive_raw(NAME, hello.field) || !receive_numbers(1, speed))
    return false;
  hello.word = word[0];
  hello.identity = hello.field.c_str();
  hello.speed_seconds = speed[0];
  return true;
}

bool FakeManager::send_greeting(const Greeting& g) {
  const int32_t words[] = {g.npar, g.nobs, g.run_time_limit, g.svda, g.starter_flag};
  return send_text(g.version, 8) && send_ints(words);
}

bool FakeManager::open_session(const Greeting& greeting, Hello& hello, int32_t node) {
  return accept_agent() && send_probe() && send_node_number(node) && receive_hello(hello) &&
         send_greeting(greeting);
}

namespace {

int32_t upload_word(std::size_t n) { return -static_cast<int32_t>(n) - 99999999; }
int32_t download_word(std::size_t n) { return static_cast<int32_t>(n) - 99999998; }

}  // namespace

bool FakeManager::send_run(const RunRequest& r) {
  const int32_t info[] = {r.command_index, r.reref_mode, r.missing_output_ok, r.pfl_flag};
  if (!send_ints({&r.word, 1}) || !send_doubles(r.parameters) || !send_ints(info)) return false;
  return r.pfl_flag == 0 || send_text(r.pfl_text, 256);
}

bool FakeManager::send_run_svda(const RunRequest& r, const SvdaUpdate& u) {
  const int32_t info[] = {r.command_index, r.reref_mode, r.missing_output_ok, r.pfl_flag};
  if (!send_ints({&r.word, 1}) || !send_doubles(r.parameters) || !send_ints(info) ||
      !send_ints({&u.nadj, 1}) || !send_doubles(u.super_values) || !send_doubles(u.base_values) ||
      !send_ints(u.base_transforms))
    return false;
  for (const auto& column : u.tbx_columns)
    if (!send_doubles(column)) return false;
  if (!send_doubles(u.scale_factors)) return false;
  return r.pfl_flag == 0 || send_text(r.pfl_text, 256);
}

bool FakeManager::receive_results(int npar, int nobs, ResultBlock& block) {
  return receive_doubles(static_cast<std::size_t>(std::max(npar, 0)), block.parameters) &&
         receive_doubles(static_cast<std::size_t>(std::max(nobs, 0)), block.outputs);
}

bool FakeManager::upload(const std::vector<std::string>& names, std::vector<UploadedFile>& files) {
  const int32_t word = upload_word(names.size());
  std::string all;
  for (const std::string& n : names) all += padded(n, NAME);
  if (!send_ints({&word, 1}) || !send_raw(all)) return false;
  files.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<int32_t> count;
    if (!receive_ints(1, count)) return false;
    UploadedFile f;
    f.blocks = count[0];
    if (f.blocks < 0) {
      files.push_back(f);
      break;
    }
    if (!receive_raw(static_cast<std::size_t>(f.blocks) * BLOCK, f.data)) return false;
    files.push_back(std::move(f));
  }
  return true;
}

bool FakeManager::download(const std::vector<std::pair<std::string, std::string>>& files) {
  const int32_t word = download_word(files.size());
  std::string all;
  for (const auto& f : files) all += padded(f.first, NAME);
  if (!send_ints({&word, 1}) || !send_raw(all)) return false;
  for (const auto& f : files) {
    // As the agent uploads: every complete block, then the rest padded with blanks.
    const int32_t blocks = static_cast<int32_t>(f.second.size() / BLOCK + 1);
    std::string data = f.second;
    data.resize(static_cast<std::size_t>(blocks) * BLOCK, ' ');
    if (!send_ints({&blocks, 1}) || !send_raw(data)) return false;
  }
  return true;
}

bool FakeManager::stop(int32_t word) { return send_ints({&word, 1}); }

void FakeManager::drop() {
  platform::close_socket(link_);
  link_ = -1;
}

bool FakeManager::agent_closed(int wait_ms) {
  if (link_ < 0) return fail("no link");
  char c;
  const int r = platform::recv_all_within(link_, &c, 1, wait_ms);
  if (r == -1) return true;
  return fail(r == 0 ? "the agent sent more" : "the agent kept the link open");
}

}  // namespace qj::fake
