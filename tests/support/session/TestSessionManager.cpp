// orbelline-test-session-manager: an X session manager (XSMP, through libSM and libICE) that runs
// one program in its session and ends that session on request, for the end-to-end tests of the
// desktop session ending in the middle of a recording.
//
//   orbelline-test-session-manager [--report FILE] [--save-type both|local] [--save-timeout S]
//                                  -- PROGRAM [ARGUMENTS...]
//
// It listens on a local ICE socket only, with a fresh MIT-MAGIC-COOKIE-1 that only the program's
// ICE authority file holds (ICEAUTHORITY), and starts PROGRAM with SESSION_MANAGER naming that
// socket. A client that registers is given an id and, as XSMP asks for a new client, an initial
// SaveYourself(Local, no shutdown). On SIGUSR1 the session ends: each client gets
// SaveYourself(type, shutdown=True, interactStyle=Any, fast=False); an InteractRequest is
// answered with Interact at once; once every client said SaveYourselfDone (or after the save
// time-out, 30 s) each gets Die. A client that cancels the shutdown gets ShutdownCancelled, and no
// Die. SIGTERM and SIGINT are passed on to the program; the program dies with this process.
//
// The report (stdout unless --report): one line per event, "EVENT key=value... at=EPOCH" with
// the wall clock in seconds (date +%s.%N's scale), so a script can set it beside its own clock.
// Events: listening, started, registered, initial_save_done, end_requested, save_yourself,
// interact_request, interact, interact_done, save_yourself_done, save_timeout, die,
// shutdown_cancelled, closed, exited.
// Exit status: the program's (128 + signal when a signal ended it).
//
// Single-threaded: one poll loop over the listening socket, the clients' ICE connections and a
// self-pipe that the signal handlers write to.
#include <X11/ICE/ICElib.h>
#include <X11/ICE/ICEutil.h>
#include <X11/SM/SMlib.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

int signalPipe[2] = {-1, -1};
FILE* report = stdout;

void onSignal(int number) {
  const char byte = static_cast<char>(number);
  [[maybe_unused]] auto written = write(signalPipe[1], &byte, 1);
}

double wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void event(const std::string& what) {
  std::fprintf(report, "%s at=%.3f\n", what.c_str(), wallSeconds());
  std::fflush(report);
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "orbelline-test-session-manager: %s\n", why.c_str());
  std::exit(2);
}

struct Client {
  std::string id;             // empty until it registered
  bool initialSaveDone = false;
  bool saving = false;        // a shutdown's SaveYourself is out, no SaveYourselfDone yet
  bool dieSent = false;
};

// The session: every client connection by its SmsConn, and the ICE connections to watch.
struct Session {
  std::map<SmsConn, Client> clients;
  std::vector<IceConn> connections;
  int saveType = SmSaveBoth;
  bool ending = false;        // SIGUSR1 came
  bool endSent = false;       // the shutdown's SaveYourself went out
  double saveTimeoutSeconds = 30;
  double saveDeadline = 0;    // wall clock seconds; 0: none running
  int nextId = 1;
} session;

void sendDieToAll() {
  for (auto& [conn, client] : session.clients) {
    if (client.id.empty() || client.dieSent) continue;
    client.dieSent = true;
    event("die client=" + client.id);
    SmsDie(conn);
  }
}

// The shutdown goes out once every client registered and finished its initial save.
void maybeEndSession() {
  if (!session.ending || session.endSent || session.clients.empty()) return;
  for (auto& [conn, client] : session.clients) {
    if (client.id.empty() || !client.initialSaveDone) return;
  }
  session.endSent = true;
  session.saveDeadline = wallSeconds() + session.saveTimeoutSeconds;
  for (auto& [conn, client] : session.clients) {
    client.saving = true;
    event(std::string("save_yourself client=") + client.id +
          " type=" + (session.saveType == SmSaveBoth ? "both" : "local") +
          " shutdown=1 interact=any fast=0");
    SmsSaveYourself(conn, session.saveType, True, SmInteractStyleAny, False);
  }
}

// A client that comes back under its previous id keeps it; a new one is given an id and saves its
// state at once, as XSMP asks of a new client. (The callback owns previousId.)
Status onRegisterClient(SmsConn conn, SmPointer, char* previousId) {
  Client& client = session.clients[conn];
  const bool isNew = previousId == nullptr;
  if (isNew) {
    char* generated = SmsGenerateClientID(conn);
    client.id = generated ? generated : "orbelline-test-" + std::to_string(session.nextId++);
    std::free(generated);
  } else {
    client.id = previousId;
    std::free(previousId);
  }
  event("registered client=" + client.id + (isNew ? " new=1" : " new=0"));
  SmsRegisterClientReply(conn, client.id.data());
  if (isNew) {
    SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
  } else {
    client.initialSaveDone = true;
    maybeEndSession();
  }
  return 1;
}

void onInteractRequest(SmsConn conn, SmPointer, int dialogType) {
  const Client& client = session.clients[conn];
  event("interact_request client=" + client.id +
        (dialogType == SmDialogError ? " dialog=error" : " dialog=normal"));
  SmsInteract(conn);
  event("interact client=" + client.id);
}

void onInteractDone(SmsConn conn, SmPointer, Bool cancelShutdown) {
  const Client& client = session.clients[conn];
  event("interact_done client=" + client.id + " cancel=" + (cancelShutdown ? "1" : "0"));
  if (!cancelShutdown || !session.endSent) return;
  for (auto& [other, each] : session.clients) {
    each.saving = false;
    SmsShutdownCancelled(other);
  }
  event("shutdown_cancelled");
  session.ending = session.endSent = false;
}

void onSaveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void onSaveYourselfPhase2Request(SmsConn conn, SmPointer) { SmsSaveYourselfPhase2(conn); }

void onSaveYourselfDone(SmsConn conn, SmPointer, Bool success) {
  Client& client = session.clients[conn];
  if (!client.initialSaveDone) {
    client.initialSaveDone = true;
    event("initial_save_done client=" + client.id + " success=" + (success ? "1" : "0"));
    SmsSaveComplete(conn);
    maybeEndSession();
    return;
  }
  if (!client.saving) return;
  client.saving = false;
  event("save_yourself_done client=" + client.id + " success=" + (success ? "1" : "0"));
  for (auto& [other, each] : session.clients) {
    if (each.saving) return;
  }
  sendDieToAll();
}

void onCloseConnection(SmsConn conn, SmPointer, int count, char** reasons) {
  event("closed client=" + session.clients[conn].id);
  SmFreeReasons(count, reasons);
  session.clients.erase(conn);
  IceConn ice = SmsGetIceConnection(conn);
  SmsCleanUp(conn);
  IceSetShutdownNegotiation(ice, False);
  IceCloseConnection(ice);
}

void onSetProperties(SmsConn, SmPointer, int count, SmProp** properties) {
  for (int i = 0; i < count; ++i) SmFreeProperty(properties[i]);
  std::free(properties);
}

void onDeleteProperties(SmsConn, SmPointer, int count, char** names) {
  for (int i = 0; i < count; ++i) std::free(names[i]);
  std::free(names);
}

void onGetProperties(SmsConn conn, SmPointer) { SmsReturnProperties(conn, 0, nullptr); }

Status onNewClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks,
                   char**) {
  session.clients[conn] = Client{};
  *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
          SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
          SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
          SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
  callbacks->register_client.callback = onRegisterClient;
  callbacks->interact_request.callback = onInteractRequest;
  callbacks->interact_done.callback = onInteractDone;
  callbacks->save_yourself_request.callback = onSaveYourselfRequest;
  callbacks->save_yourself_phase2_request.callback = onSaveYourselfPhase2Request;
  callbacks->save_yourself_done.callback = onSaveYourselfDone;
  callbacks->close_connection.callback = onCloseConnection;
  callbacks->set_properties.callback = onSetProperties;
  callbacks->delete_properties.callback = onDeleteProperties;
  callbacks->get_properties.callback = onGetProperties;
  return 1;
}

void onConnectionWatch(IceConn conn, IcePointer, Bool opening, IcePointer*) {
  auto& all = session.connections;
  if (opening) {
    if (std::find(all.begin(), all.end(), conn) == all.end()) all.push_back(conn);
  } else {
    std::erase(all, conn);
  }
}

// A connection that broke: its client is gone (a crash, or the end after Die without a goodbye).
void dropConnection(IceConn ice) {
  for (auto it = session.clients.begin(); it != session.clients.end(); ++it) {
    if (SmsGetIceConnection(it->first) != ice) continue;
    event("closed client=" + it->second.id + " how=broken");
    SmsCleanUp(it->first);
    session.clients.erase(it);
    break;
  }
  IceSetShutdownNegotiation(ice, False);
  IceCloseConnection(ice);
}

// The cookie both sides know: this process through IceSetPaAuthData, the program through the
// authority file, for the ICE connection and for XSMP on it.
void setUpAuthentication(const std::string& networkId, const std::string& authorityPath) {
  char* cookie = IceGenerateMagicCookie(16);
  if (!cookie) die("no cookie");
  static std::vector<std::string> keep;  // IceSetPaAuthData keeps the pointers
  keep = {networkId, "ICE", "XSMP", "MIT-MAGIC-COOKIE-1", std::string(cookie, 16)};
  std::free(cookie);
  int fd = open(authorityPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) die("cannot write " + authorityPath + ": " + std::strerror(errno));
  static IceAuthDataEntry entries[2];
  for (int i = 0; i < 2; ++i) {
    entries[i] = IceAuthDataEntry{keep[1 + i].data(), keep[0].data(), keep[3].data(), 16,
                                  keep[4].data()};
    IceAuthFileEntry entry{keep[1 + i].data(), 0, nullptr, keep[0].data(), keep[3].data(), 16,
                           keep[4].data()};
    if (!IceWriteAuthFileEntry(file, &entry)) die("cannot write " + authorityPath);
  }
  std::fclose(file);
  IceSetPaAuthData(2, entries);
}

Bool refuseHostBased(char*) { return False; }

}  // namespace

int main(int argc, char** argv) {
  std::string reportPath;
  int first = 1;
  for (; first < argc; ++first) {
    std::string arg = argv[first];
    if (arg == "--") { ++first; break; }
    if (first + 1 >= argc) die("usage: see the file's head");
    if (arg == "--report") reportPath = argv[++first];
    else if (arg == "--save-type") session.saveType = std::string(argv[++first]) == "local" ? SmSaveLocal : SmSaveBoth;
    else if (arg == "--save-timeout") session.saveTimeoutSeconds = std::atof(argv[++first]);
    else die("unknown option " + arg);
  }
  if (first >= argc) die("no program to run");
  if (!reportPath.empty() && !(report = std::fopen(reportPath.c_str(), "a"))) die("cannot open " + reportPath);

  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) die("no pipe");
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGUSR1, SIGCHLD, SIGTERM, SIGINT}) sigaction(number, &action, nullptr);

  char error[256] = "";
  if (!SmsInitialize("Orbelline Live tests", "1.0", onNewClient, nullptr, refuseHostBased,
                     sizeof error, error)) {
    die(std::string("SmsInitialize: ") + error);
  }
  IceAddConnectionWatch(onConnectionWatch, nullptr);
  int listenCount = 0;
  IceListenObj* listeners = nullptr;
  if (!IceListenForConnections(&listenCount, &listeners, sizeof error, error)) {
    die(std::string("IceListenForConnections: ") + error);
  }
  // Only the local socket is offered and served; a TCP listener is left unread.
  IceListenObj local = nullptr;
  std::string networkId;
  for (int i = 0; i < listenCount; ++i) {
    char* id = IceGetListenConnectionString(listeners[i]);
    if (!local && std::strncmp(id, "local/", 6) == 0) { local = listeners[i]; networkId = id; }
    std::free(id);
    IceSetHostBasedAuthProc(listeners[i], refuseHostBased);
  }
  if (!local) die("no local ICE transport");
  char authorityTemplate[] = "/tmp/orbelline-iceauth-XXXXXX";
  if (!mkdtemp(authorityTemplate)) die("no folder for the ICE authority file");
  const std::string authorityPath = std::string(authorityTemplate) + "/iceauthority";
  setUpAuthentication(networkId, authorityPath);
  event("listening id=" + networkId);

  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) die("fork failed");
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    setenv("SESSION_MANAGER", networkId.c_str(), 1);
    setenv("ICEAUTHORITY", authorityPath.c_str(), 1);
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "orbelline-test-session-manager: cannot run %s: %s\n", argv[first],
                 std::strerror(errno));
    _exit(127);
  }
  event("started pid=" + std::to_string(child));

  int exitStatus = -1;
  while (exitStatus < 0) {
    std::vector<pollfd> fds{{signalPipe[0], POLLIN, 0},
                            {IceGetListenConnectionNumber(local), POLLIN, 0}};
    const std::vector<IceConn> connections = session.connections;
    for (IceConn conn : connections) fds.push_back({IceConnectionNumber(conn), POLLIN, 0});
    poll(fds.data(), fds.size(), 200);

    if (session.endSent && session.saveDeadline > 0 && wallSeconds() > session.saveDeadline) {
      session.saveDeadline = 0;
      event("save_timeout");
      sendDieToAll();
    }
    if (fds[0].revents & POLLIN) {
      char number = 0;
      while (read(signalPipe[0], &number, 1) == 1) {
        if (number == SIGUSR1) {
          event("end_requested");
          session.ending = true;
          maybeEndSession();
        } else if (number == SIGTERM || number == SIGINT) {
          kill(child, number);
        }
      }
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        event("exited status=" + std::to_string(exitStatus));
      }
    }
    if (fds[1].revents & POLLIN) {
      IceAcceptStatus accepted{};
      IceConn conn = IceAcceptConnection(local, &accepted);
      if (conn) onConnectionWatch(conn, nullptr, True, nullptr);
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      IceConn conn = connections[i - 2];
      auto& open = session.connections;
      if (std::find(open.begin(), open.end(), conn) == open.end()) continue;  // closed this round
      const bool pending = IceConnectionStatus(conn) == IceConnectPending;
      const IceProcessMessagesStatus status = IceProcessMessages(conn, nullptr, nullptr);
      if (status == IceProcessMessagesConnectionClosed) {
        std::erase(open, conn);  // freed by libICE
      } else if (status == IceProcessMessagesIOError ||
          (pending && IceConnectionStatus(conn) == IceConnectRejected)) {
        dropConnection(conn);
      }
    }
  }
  unlink(authorityPath.c_str());
  rmdir(authorityTemplate);
  return exitStatus;
}
