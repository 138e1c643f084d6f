// fake_manager: drives agent_qj through one session and prints what the
// manager received.
//
//   fake_manager [--agent PATH] [--other-order] CASE_FOLDER CONTROL_FILE SCRIPT
//
// The files of CASE_FOLDER are copied into a temporary folder, agent_qj is
// started there as "agent_qj CONTROL_FILE /h 127.0.0.1:port", and SCRIPT (a
// file, or the commands themselves separated by ';') is played:
//   handshake [VERSION NPAR NOBS TIME_LIMIT SVDA STARTER]
//   run WORD COMMAND_INDEX REREF MISSING_OK VALUE... [pfl=TEXT]
//   upload NAME...
//   download NAME LOCAL_FILE
//   stop [WORD]
//   drop
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_manager.h"

namespace {

using qj::fake::FakeManager;

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string number(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

struct Session {
  FakeManager& m;
  int npar = 0;
  int nobs = 0;

  bool handshake(const std::vector<std::string>& w) {
    qj::fake::Greeting g;
    if (w.size() >= 7)
      g = {w[1],           std::stoi(w[2]), std::stoi(w[3]), std::stoi(w[4]), std::stoi(w[5]),
           std::stoi(w[6])};
    qj::fake::Hello hello;
    if (!m.open_session(g, hello)) return false;
    npar = g.npar;
    nobs = g.nobs;
    std::printf("hello: identity \"%s\", speed test %s s\n", hello.identity.c_str(),
                number(hello.speed_seconds).c_str());
    return true;
  }

  bool run(const std::vector<std::string>& w) {
    if (w.size() < 5) return false;
    qj::fake::RunRequest r;
    r.word = std::stoi(w[1]);
    r.command_index = std::stoi(w[2]);
    r.reref_mode = std::stoi(w[3]);
    r.missing_output_ok = std::stoi(w[4]);
    for (std::size_t i = 5; i < w.size(); ++i) {
      if (w[i].rfind("pfl=", 0) == 0) {
        r.pfl_flag = 1;
        r.pfl_text = w[i].substr(4);
      } else {
        r.parameters.push_back(std::stod(w[i]));
      }
    }
    qj::fake::ResultBlock b;
    if (!m.send_run(r) || !m.receive_results(npar, nobs, b)) return false;
    std::printf("results:\n  parameters");
    for (double v : b.parameters) std::printf(" %s", number(v).c_str());
    std::printf("\n  outputs");
    for (double v : b.outputs) std::printf(" %s", number(v).c_str());
    std::printf("\n");
    return true;
  }

  bool upload(const std::vector<std::string>& w) {
    std::vector<std::string> names(w.begin() + 1, w.end());
    std::vector<qj::fake::UploadedFile> files;
    if (!m.upload(names, files)) return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (files[i].blocks < 0) {
        std::printf("upload %s: refused\n", names[i].c_str());
      } else {
        const std::string& data = files[i].data;
        std::printf("upload %s: %d block(s), up to the trailing blanks:\n%s\n", names[i].c_str(),
                    files[i].blocks, data.substr(0, data.find_last_not_of(' ') + 1).c_str());
      }
    }
    return true;
  }

  bool play(const std::string& line) {
    const std::vector<std::string> w = words_of(line);
    if (w.empty()) return true;
    std::printf(">");
    for (const std::string& word : w) std::printf(" %s", word.c_str());
    std::printf("\n");
    if (w[0] == "handshake") return handshake(w);
    if (w[0] == "run") return run(w);
    if (w[0] == "upload") return upload(w);
    if (w[0] == "download" && w.size() == 3) return m.download({{w[1], read_file(w[2])}});
    if (w[0] == "stop") return m.stop(w.size() > 1 ? std::stoi(w[1]) : 0);
    if (w[0] == "drop") {
      m.drop();
      return true;
    }
    m.error = "unknown command";
    return false;
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: fake_manager [--agent PATH] [--other-order] CASE_FOLDER CONTROL_FILE "
               "SCRIPT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string agent = (std::filesystem::path(argv[0]).parent_path() / "agent_qj").string();
  bool other_order = false;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--agent" && i + 1 < argc) {
      agent = argv[++i];
    } else if (a == "--other-order") {
      other_order = true;
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 3) return usage();

  qj::fake::AgentCase agent_case{agent, {}, {rest[1]}, {}};
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(rest[0], ec))
    if (entry.is_regular_file()) {
      const std::string name = entry.path().filename().string();
      agent_case.files.emplace_back(name, read_file(entry.path().string()));
      using std::filesystem::perms;
      if ((entry.status().permissions() & perms::owner_exec) != perms::none)
        agent_case.executables.push_back(name);
    }
  if (ec) {
    std::fprintf(stderr, "cannot read %s\n", rest[0].c_str());
    return 2;
  }
  std::string script = std::filesystem::is_regular_file(rest[2]) ? read_file(rest[2]) : rest[2];
  for (char& c : script)
    if (c == ';') c = '\n';

  FakeManager m(other_order);
  if (!m.start_agent(agent_case)) {
    std::fprintf(stderr, "%s\n", m.error.c_str());
    return 1;
  }
  Session session{m};
  bool ok = true;
  std::istringstream lines(script);
  for (std::string line; ok && std::getline(lines, line);) {
    ok = session.play(line);
    if (!ok) std::printf("failed: %s\n", m.error.c_str());
  }
  if (ok) m.drop();
  qj::fake::AgentEnd end;
  if (!m.wait_agent(end)) {
    std::printf("%s\n", m.error.c_str());
    return 1;
  }
  std::printf("agent exit code %d\n--- agent standard output\n%s--- agent standard error\n%s",
              end.exit_code, end.out.c_str(), end.err.c_str());
  return ok ? 0 : 1;
}
