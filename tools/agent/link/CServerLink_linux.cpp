#include <grpcpp/grpcpp.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/CTrustedPath.h"
#include "server/api/CLinkRuntime.h"
#include "server/api/link.grpc.pb.h"
#include "tools/agent/link/CLinkRowReader.h"
#include "tools/agent/link/CReconnectBackoff.h"
#include "tools/agent/link/CServerLink.h"
#include "tools/agent/link/ILinkStore.h"
#include "tools/agent/store/CSecretWiper.h"
#include "tools/agent/store/CTrustedFile.h"

namespace Zun {
namespace Tools {
namespace Agent {

using quil::link::v1::AgentMessage;
using quil::link::v1::ServerMessage;

namespace {

const std::size_t kMaxBundleBytes = 64 * 1024;
const std::size_t kRowsPerRead = 500;
// The highest Task.id taken, among the agent's settings.
const char* const kTaskIdSetting = "server_task_id";
const char* const kKeyBegin = "-----BEGIN PRIVATE KEY-----";
const char* const kKeyEnd = "-----END PRIVATE KEY-----";
const char* const kCertificateBegin = "-----BEGIN CERTIFICATE-----";
const char* const kCertificateEnd = "-----END CERTIFICATE-----";
const char* const kClosedInHandshake = "Socket closed";
const int kKeepaliveMs = 60 * 1000;
const int kKeepaliveTimeoutMs = 20 * 1000;

using Stream = grpc::ClientReaderWriter<AgentMessage, ServerMessage>;

struct Bundle {
    std::string key;
    std::string certificate;
    std::string ca;
    ~Bundle() { CSecretWiper::Wipe(key); }
};

// The PEM block from `begin` through its end marker, searching from `from`; moves `from` past it.
std::string Block(const std::string& text, const char* begin, const char* end, std::size_t& from) {
    const std::size_t start = text.find(begin, from);
    const std::size_t stop = start == std::string::npos ? start : text.find(end, start);
    if (stop == std::string::npos) {
        return std::string();
    }
    from = stop + std::string(end).size();
    return text.substr(start, from - start) + "\n";
}

Bundle ReadBundle(const std::string& path) {
    CTrustedFile::Check(path);
    std::string text = Platform::CTrustedPath::ReadTrustedFile(path, kMaxBundleBytes);
    Bundle bundle;
    std::size_t at = 0;
    bundle.key = Block(text, kKeyBegin, kKeyEnd, at);
    at = 0;
    bundle.certificate = Block(text, kCertificateBegin, kCertificateEnd, at);
    bundle.ca = Block(text, kCertificateBegin, kCertificateEnd, at);
    CSecretWiper::Wipe(text);
    if (bundle.key.empty() || bundle.certificate.empty() || bundle.ca.empty()) {
        throw std::runtime_error(
            "server bundle " + path +
            ": must hold a private key, this computer's certificate and the CA certificate (PEM)");
    }
    return bundle;
}

bool AnswerIsOk(const std::string& answer) {
    try {
        Poco::JSON::Parser parser;
        return parser.parse(answer).extract<Poco::JSON::Object::Ptr>()->optValue<bool>("ok", false);
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

class CServerLink::CImpl {
public:
    CImpl(const Settings& settings, ILinkStore& store, TaskRunner runner, Log log)
        : m_settings(settings),
          m_store(store),
          m_runner(std::move(runner)),
          m_log(std::move(log)),
          m_backoff(settings.firstRetry, settings.maxRetry) {}

    ~CImpl() { Stop(); }

    void Start() {
        ReadBundle(m_settings.bundle);  // a bad bundle stops the agent's start, not a later attempt
        m_thread = std::thread([this] { Run(); });
    }

    void Wake() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_woken = true;
        }
        m_changed.notify_all();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            if (m_context) {
                m_context->TryCancel();
            }
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    void Run() {
        while (!Stopping()) {
            bool welcomed = false;
            try {
                welcomed = Session();
            } catch (const std::exception& e) {
                m_log("Server link to " + m_settings.server + ": " + e.what(), CAgentLogger::Level::Error);
            }
            if (welcomed) {
                m_backoff.Reset();
            }
            const std::chrono::milliseconds wait = m_backoff.Next();
            if (!Stopping()) {
                m_log("Server link: connecting again in " + std::to_string(wait.count()) + " ms",
                      CAgentLogger::Level::Debug);
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, wait, [this] { return m_stopping; });
        }
    }

    bool Stopping() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopping;
    }

    std::shared_ptr<grpc::Channel> Channel() {
        const Bundle bundle = ReadBundle(m_settings.bundle);
        grpc::SslCredentialsOptions tls;
        tls.pem_root_certs = bundle.ca;
        tls.pem_private_key = bundle.key;
        tls.pem_cert_chain = bundle.certificate;
        grpc::ChannelArguments arguments;
        arguments.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveMs);
        arguments.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
        // An agent with nothing to send keeps pinging, so that a dead connection is found.
        arguments.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
        // The link does its own back-off; gRPC's would stack on top of it.
        arguments.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
        std::shared_ptr<grpc::Channel> channel =
            grpc::CreateCustomChannel(m_settings.server, grpc::SslCredentials(tls), arguments);
        CSecretWiper::Wipe(tls.pem_private_key);
        return channel;
    }

    // One connection: returns whether the server welcomed the agent.
    bool Session() {
        auto stub = quil::link::v1::AgentLink::NewStub(Channel());
        grpc::ClientContext context;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) {
                return false;
            }
            m_context = &context;
        }
        std::unique_ptr<Stream> stream = stub->Connect(&context);
        const bool welcomed = Greet(*stream) && Exchange(*stream);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_context = nullptr;
        }
        Report(stream->Finish(), welcomed);
        return welcomed;
    }

    bool Greet(Stream& stream) {
        AgentMessage hello;
        hello.mutable_hello()->set_agent_version(m_settings.agentVersion);
        hello.mutable_hello()->set_instance_uuid(m_settings.instance);
        ServerMessage welcome;
        if (!stream.Write(hello) || !stream.Read(&welcome) || !welcome.has_welcome()) {
            return false;
        }
        m_sent = welcome.welcome().committed_through();
        const int64_t held = m_store.CommittedThrough();
        if (m_sent > held) {
            // The database was replaced (moved aside when damaged, or deleted): its new rows reuse
            // sequences the server has already.
            m_log("Server link: the server has rows through #" + std::to_string(m_sent) +
                      ", more than this database holds (#" + std::to_string(held) +
                      "); the database was replaced, and its rows up to #" + std::to_string(m_sent) +
                      " are not sent",
                  CAgentLogger::Level::Warn);
        }
        m_store.Acknowledge(m_sent);
        m_log("Server link to " + m_settings.server + " open as " + welcome.welcome().computer() +
                  "; sending rows after #" + std::to_string(m_sent),
              CAgentLogger::Level::Info);
        return true;
    }

    // Sends rows as they are committed while a reader thread takes acknowledgements and tasks.
    bool Exchange(Stream& stream) {
        m_readerDone = false;
        std::thread reader([this, &stream] { Receive(stream); });
        while (SendRows(stream) && WaitForWork()) {
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_context) {
                m_context->TryCancel();  // ends the reader's Read when the server did not
            }
        }
        reader.join();
        return true;
    }

    bool WaitForWork() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_woken || m_stopping || m_readerDone; });
        m_woken = false;
        return !m_stopping && !m_readerDone;
    }

    bool SendRows(Stream& stream) {
        CLinkRowReader reader(m_store);
        while (true) {
            std::vector<quil::link::v1::StoredRow> rows = reader.After(m_sent, kRowsPerRead);
            if (rows.empty()) {
                return true;
            }
            for (quil::link::v1::StoredRow& row : rows) {
                AgentMessage message;
                message.mutable_row()->Swap(&row);
                const bool written = Write(stream, message);
                const int64_t sequence = message.row().sequence();
                CLinkRowReader::Wipe(*message.mutable_row());
                if (!written) {
                    CLinkRowReader::Wipe(rows);
                    return false;
                }
                m_sent = sequence;
            }
        }
    }

    bool Write(Stream& stream, const AgentMessage& message) {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        return stream.Write(message);
    }

    void Receive(Stream& stream) {
        ServerMessage message;
        while (stream.Read(&message)) {
            try {
                Take(stream, message);
            } catch (const std::exception& e) {
                m_log("Server link: " + std::string(e.what()), CAgentLogger::Level::Error);
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_readerDone = true;
        }
        m_changed.notify_all();
    }

    void Take(Stream& stream, const ServerMessage& message) {
        if (message.has_ack()) {
            m_store.Acknowledge(message.ack().committed_through());
            m_log("Server link: acknowledged through #" + std::to_string(message.ack().committed_through()),
                  CAgentLogger::Level::Debug);
        } else if (message.has_task()) {
            RunTask(stream, message.task());
        }
    }

    // A delivery repeated after a lost answer is answered again but not run again.
    void RunTask(Stream& stream, const quil::link::v1::Task& task) {
        AgentMessage message;
        quil::link::v1::TaskAnswer* answer = message.mutable_task_answer();
        answer->set_id(task.id());
        if (task.id() <= std::stoll(m_store.Setting(kTaskIdSetting, "0"))) {
            m_log("Server task " + std::to_string(task.id()) + " was taken before; not run again",
                  CAgentLogger::Level::Info);
            answer->set_ok(true);
            answer->set_answer("{\"ok\":true,\"repeated\":true}");
        } else {
            const std::string id = std::to_string(task.id());
            answer->set_answer(m_runner(task.line(), [this, id] { m_store.SetSetting(kTaskIdSetting, id); }));
            m_store.SetSetting(kTaskIdSetting, id);  // a refused line was never stored, but is taken
            answer->set_ok(AnswerIsOk(answer->answer()));
        }
        Write(stream, message);
    }

    void Report(const grpc::Status& status, bool welcomed) {
        if (Stopping() || status.ok()) {
            m_log("Server link to " + m_settings.server + " closed", CAgentLogger::Level::Info);
            return;
        }
        const std::string detail = status.error_message();
        std::string text;
        if (status.error_code() == grpc::StatusCode::PERMISSION_DENIED ||
            status.error_code() == grpc::StatusCode::UNAUTHENTICATED) {
            text = "the server refused this computer's certificate: " + detail;
        } else if (detail.find("alert") != std::string::npos) {
            text = "the server refused this computer's certificate in the TLS handshake: " + detail;
        } else if (!welcomed && detail.find(kClosedInHandshake) != std::string::npos) {
            // With TLS 1.3 the server checks the client's certificate after the client has finished
            // its part of the handshake: a refusal reaches the agent as a closed connection.
            text =
                "the server refused this computer's certificate, it seems (it closed the connection in the "
                "TLS handshake; its log names the reason): " +
                detail;
        } else if (detail.find("certificate verify failed") != std::string::npos) {
            text = "the server's certificate is not one of the bundle's CA: " + detail;
        } else {
            text = (welcomed ? "lost the server " : "cannot reach the server ") + m_settings.server + ": " +
                   detail;
        }
        m_log("Server link: " + text, welcomed ? CAgentLogger::Level::Warn : CAgentLogger::Level::Error);
    }

    Settings m_settings;
    ILinkStore& m_store;
    TaskRunner m_runner;
    Log m_log;
    CReconnectBackoff m_backoff;
    std::thread m_thread;
    std::mutex m_mutex;  // what follows
    std::condition_variable m_changed;
    grpc::ClientContext* m_context = nullptr;
    bool m_stopping = false;
    bool m_woken = false;
    bool m_readerDone = false;
    std::mutex m_writeMutex;  // one write at a time on the stream
    int64_t m_sent = 0;       // the link thread's only
};

bool CServerLink::IsAvailable() {
    return true;
}

CServerLink::CServerLink(const Settings& settings, ILinkStore& store, TaskRunner runner, Log log)
    : m_impl(new CImpl(settings, store, std::move(runner), std::move(log))) {}

CServerLink::~CServerLink() = default;

void CServerLink::Start() {
    Server::CLinkRuntime::Prepare();
    m_impl->Start();
}

void CServerLink::Wake() {
    m_impl->Wake();
}

void CServerLink::Stop() {
    m_impl->Stop();
}

}  // namespace Agent
}  // namespace Tools
}  // namespace Zun
