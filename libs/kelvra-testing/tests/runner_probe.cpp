// A small window program for the runner's own tests. It reports on stderr what it finds at its start
// (HOME, its settings and language files, the script variable, the platform), shows a window painted
// in the settings' colour with a text field and a button, and reports what it is sent. SIGTERM makes
// it quit with exit code 0, leaving a child behind in its group, as a careless program might.
//   --ignore-term   SIGTERM does nothing, so only a kill ends it
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

volatile sig_atomic_t g_term = 0;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return "none";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "none";
}

}  // namespace

int main(int argc, char** argv) {
    const bool ignore_term = argc > 1 && std::strcmp(argv[1], "--ignore-term") == 0;
    // Started before the toolkit's threads exist.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (ignore_term) ::signal(SIGTERM, SIG_IGN);
    else ::signal(SIGTERM, [](int) { g_term = 1; });

    QApplication app(argc, argv);
    const std::string config = env("XDG_CONFIG_HOME") + "/kelvra/";
    const std::string colour = read_file(config + "probe.colour");
    std::fprintf(stderr, "home %s\n", env("HOME").c_str());
    std::fprintf(stderr, "settings %s\n", colour.c_str());
    std::fprintf(stderr, "language %s\n", read_file(config + "kelvra-probe.lang").c_str());
    std::fprintf(stderr, "script %s\n", env("KELVRA_PROBE_SCRIPT").c_str());
    std::fprintf(stderr, "platform %s\n", QGuiApplication::platformName().toStdString().c_str());
    std::fprintf(stderr, "child %d\n", static_cast<int>(child));
    std::printf("ready\n");
    std::fflush(stdout);

    QWidget window;
    window.setWindowTitle("kelvra runner probe");
    window.setFixedSize(320, 200);
    window.move(0, 0);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(QString::fromStdString(colour == "none" ? "white" : colour)));
    window.setPalette(palette);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(10, 10, 200, 30);
    auto* button = new QPushButton("Copy", &window);
    button->setGeometry(10, 100, 120, 40);
    QObject::connect(edit, &QLineEdit::textChanged,
                     [](const QString& t) { std::fprintf(stderr, "text %s\n", t.toStdString().c_str()); });
    QObject::connect(edit, &QLineEdit::returnPressed, [edit] {
        QGuiApplication::clipboard()->setText(edit->text());
        std::fprintf(stderr, "copied %s\n", edit->text().toStdString().c_str());
    });
    QObject::connect(button, &QPushButton::clicked, [] { std::fprintf(stderr, "clicked\n"); });
    QTimer term;
    QObject::connect(&term, &QTimer::timeout, [&app] {
        if (!g_term) return;
        std::fprintf(stderr, "quitting\n");
        app.quit();
    });
    term.start(20);
    window.show();
    edit->setFocus();
    std::fprintf(stderr, "shown\n");
    return app.exec();
}
