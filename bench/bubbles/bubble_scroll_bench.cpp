// Scrolls a conversation of 2,000 mixed bubbles (texts, pictures, bot keyboards, reactions,
// replies, forwards, files) from the newest to the oldest at a steady 12 pixels a frame and
// reports the frame times as the window delivered them, and the memory the process holds:
//   xvfb-run -a -s "-screen 0 1280x800x24" bubble_scroll_bench
// Goal: the 95th percentile of the frame times at most 16.7 ms. Memory: what 1,000 bubbles
// scrolled through add, and what is left once the chat is closed.
// The pictures are 2400 × 1600 JPEG files on disk, read and decoded by the media provider on
// its workers at the size drawn.
#include "live_messenger/bubble_samples.h"
#include "live_messenger/message_list_model.h"
#include "state/store_test_access.h"
#include "ui/app/fonts.h"
#include "ui/app/media_image_provider.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

// The QML modules are linked statically, so their plugins have to be imported by name here;
// otherwise the imports in the screen below would not resolve.
Q_IMPORT_QML_PLUGIN(Tavelin_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavelin_LiveMessengerPlugin)

using namespace tavelin;
using namespace tavelin::bubblesamples;

namespace {

// C++ finds the list by its objectName, so the name must match the findChild calls in main. Both
// required properties have to be supplied at creation, or no window comes out. The list does not
// set reuseItems, so bubbles are created and destroyed as they cross the 400 pixel buffer, and the
// frame times include that cost.
const char* screen = R"(
import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger
Window {
  id: win
  required property var appState
  required property var messages
  width: 900; height: 800
  visible: true
  color: Theme.dark ? "#09090b" : "#f5f5f7"
  ListView {
    objectName: "list"
    anchors.fill: parent
    model: win.messages
    cacheBuffer: 400
    delegate: MessageBubble { state: win.appState; chatId: "bench" }
  }
}
)";

// Reads the second field of statm, the resident pages, and counts 4096 bytes a page: 25,600 pages
// give 100 MiB. Returns 0 when the file can't be opened or has fewer than two fields.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size() - 1) + 0.5));
    return values[at];
}

QString writePicture(const QString& folder, int index)
{
    QImage image(2400, 1600, QImage::Format_RGB32);
    QPainter p(&image);
    // Steps of 37 degrees share no factor with 360, so the 24 pictures get 24 different hues;
    // index 10 wraps from 370 to 10.
    p.fillRect(image.rect(), QColor::fromHsv((index * 37) % 360, 160, 200));
    p.setPen(Qt::white);
    QFont font;
    font.setPixelSize(300);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(index));
    // Painting has to be finished before the image is saved.
    p.end();
    const QString path = folder + QStringLiteral("/picture-%1.jpg").arg(index);
    image.save(path, "JPEG", 80);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    registerFonts();
    // Line buffering makes each result line appear as it is printed, even when the output goes to
    // a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Holds the pictures and the media provider's folder, and deletes both when it goes. Declared
    // before the state, so it outlives it.
    QTemporaryDir scratch;
    const int count = 2000;
    const QString chat = QStringLiteral("bench");

    AppState state{AppStateOptions{}};
    StoreTestAccess::signIn(state, kMe, QStringLiteral("token"));
    std::vector<QString> pictures;
    for (int i = 0; i < 24; ++i)
        pictures.push_back(writePicture(scratch.path(), i));
    for (int i = 0; i < count; ++i) {
        // Multiples of 3 are tested first, so message 21 is from kMe although 7 divides it too;
        // message 7 is from kBot and message 1 from kPeer.
        const QString sender = i % 3 == 0 ? kMe : (i % 7 == 0 ? kBot : kPeer);
        // The sentence is repeated one to four times, so bubble heights vary: message 6 gets it
        // three times.
        ChatMessage m = sample(chat, QStringLiteral("m%1").arg(i), sender,
                               QStringLiteral("Сообщение номер %1. ").arg(i).repeated(1 + i % 4), i);
        // Each remainder takes 250 of the 2,000 messages. Remainders 0 and 2 have no case and stay
        // plain texts.
        switch (i % 8) {
        case 1: // a picture, each file several times, as a chat shows the same photo again
            m.type = QStringLiteral("image");
            m.text.clear();
            // The 250 picture messages go round the 24 files: message 1 takes file 0, message 9
            // file 1, and message 193 file 0 again.
            m.attachment = file(QUrl::fromLocalFile(pictures[std::size_t(i / 8) % pictures.size()]).toString(),
                                QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"), 400000);
            m.attachment->width = 2400;
            m.attachment->height = 1600;
            break;
        case 3:
            m.inlineKeyboard = botKeyboard();
            break;
        case 4:
            m.reactions = someReactions();
            break;
        case 5:
            // The target is two messages back, which is always one with a bot keyboard: message 5
            // replies to m3, message 13 to m11.
            m.replyToId = QStringLiteral("m%1").arg(std::max(0, i - 2));
            break;
        case 6:
            m.forwardedFromId = QStringLiteral("elsewhere");
            m.reactions = {{QStringLiteral("👍"), 1, false}};
            break;
        case 7:
            m.type = QStringLiteral("file");
            m.text.clear();
            m.attachment = file(QStringLiteral("https://127.0.0.1:1/files/%1").arg(i), QStringLiteral("Документ %1.pdf").arg(i),
                                QStringLiteral("application/pdf"), 120000 + i);
            break;
        default:
            break;
        }
        StoreTestAccess::upsert(state, std::move(m));
    }
    // A few turns of the event loop let work posted by the inserts run before the baseline is
    // read.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    // Hands freed heap pages back to the system, so that the baseline doesn't include memory used
    // only to build the messages and pictures.
    malloc_trim(0);
    const double before = residentMiB();

    auto engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the provider, so nothing here deletes it and a new engine
    // needs a new provider.
    engine->addImageProvider(QLatin1String(MediaImageProvider::kId),
                             new MediaImageProvider(state, scratch.filePath(QStringLiteral("media"))));
    auto model = std::make_unique<MessageListModel>(state, chat);
    QQmlComponent component(engine.get());
    component.setData(screen, QUrl(QStringLiteral("qrc:/bench/Bubbles.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
        {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state)},
         {QStringLiteral("messages"), QVariant::fromValue<QObject*>(model.get())}})));
    if (!window)
        qFatal("%s", qPrintable(component.errorString()));
    (void)QTest::qWaitForWindowExposed(window.get());
    auto* list = window->findChild<QQuickItem*>(QStringLiteral("list"));
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    // Gives the first screen time to load and settle, so that its cost counts as opening the chat
    // and not as scrolling.
    QTest::qWait(1500);
    const double opened = residentMiB();

    // One step per frame, made as the frame animates (on this thread), timed by the frames the
    // window swapped (on the render thread, read once the window is gone).
    std::vector<double> frames;
    // Reserved up front so that recording a frame doesn't reallocate in the middle of the
    // measurement.
    frames.reserve(20000);
    QElapsedTimer clock;
    clock.start();
    qint64 lastSwap = -1;
    // The direct connection runs this on the thread that swaps. A queued one would wait for the UI
    // thread and mix its delays into the times. The first swap only sets the starting point, as
    // there is no earlier one to subtract.
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastSwap >= 0)
            frames.push_back(double(now - lastSwap) / 1e6);
        lastSwap = now;
    }, Qt::DirectConnection);
    bool done = false;
    // Changing contentY makes the window draw another frame, which calls this again, so the scroll
    // drives itself until the top. originY is read afresh each time because the list can move it
    // as bubbles of different heights are created.
    QObject::connect(window.get(), &QQuickWindow::afterAnimating, list, [&] {
        const qreal y = list->property("contentY").toReal();
        const qreal top = list->property("originY").toReal();
        // The half pixel absorbs rounding, and the clamp keeps the last step from overshooting: 5
        // pixels below the top the list moves 5, not 12, and the next frame sets done.
        if (y > top + 0.5)
            list->setProperty("contentY", std::max(top, y - 12.0));
        else
            done = true;
    });
    double at1000 = 0;
    bool passed1000 = false;
    QElapsedTimer wall;
    wall.start();
    window->update();
    // The loop gives up after ten minutes, so a window that stops drawing can't hang the run.
    while (!done && wall.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!passed1000) {
            int top = -1;
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, top), Q_ARG(qreal, 10),
                                      Q_ARG(qreal, list->property("contentY").toReal() + 10));
            // indexAt gives -1 where no bubble lies, which must not count. The chat starts at row
            // 1999, so the first top row at or below 1000 means about 1,000 bubbles have passed;
            // memory is read once, at that moment.
            if (top >= 0 && top <= count - 1000) {
                passed1000 = true;
                at1000 = residentMiB();
            }
        }
    }
    const double scrolled = residentMiB();
    std::fprintf(stderr, "scrolled through in %.1f s\n", double(wall.elapsed()) / 1000.0);
    const double seconds = double(wall.elapsed()) / 1000.0;

    // The window goes first because its items use the model and the engine. Outside a running
    // event loop processEvents does not carry out deleteLater, so those deletions are sent by
    // hand, several rounds because one may post another. The variables are captured by reference,
    // so the same function closes the later visits.
    auto closeChat = [&] {
        window.reset();
        model.reset();
        engine.reset();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        malloc_trim(0);
    };
    // The render thread has stopped once the window is gone: its frame times can be read.
    closeChat();
    const double closed = residentMiB();

    // Open the chat again three times, each time going through every bubble by jumps of 40
    // rows, then close it: memory that grows from visit to visit is what the chat leaks.
    std::vector<double> visitOpen, visitClosed;
    for (int visit = 0; visit < 3; ++visit) {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->addImageProvider(QLatin1String(MediaImageProvider::kId),
                                 new MediaImageProvider(state, scratch.filePath(QStringLiteral("media"))));
        model = std::make_unique<MessageListModel>(state, chat);
        QQmlComponent again(engine.get());
        again.setData(screen, QUrl(QStringLiteral("qrc:/bench/Bubbles.qml")));
        window.reset(qobject_cast<QQuickWindow*>(again.createWithInitialProperties(
            {{QStringLiteral("appState"), QVariant::fromValue<QObject*>(&state)},
             {QStringLiteral("messages"), QVariant::fromValue<QObject*>(model.get())}})));
        (void)QTest::qWaitForWindowExposed(window.get());
        // The earlier pointer died with the old window, so the list has to be looked up again.
        list = window->findChild<QQuickItem*>(QStringLiteral("list"));
        // Goes through rows 1999, 1959 and so on down to 39: 50 jumps, each followed by at least
        // 16 ms of event handling so bubbles get created.
        for (int row = count - 1; row >= 0; row -= 40) {
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 1));
            QTest::qWait(16);
        }
        QTest::qWait(500);
        visitOpen.push_back(residentMiB());
        closeChat();
        visitClosed.push_back(residentMiB());
        // The long scroll was visit 1, so these count from 2 to 4.
        std::fprintf(stderr, "visit %d done\n", visit + 2);
    }

    std::printf("bubble_scroll_bench: %d bubbles, %zu frames in %.1f s\n", count, frames.size(), seconds);
    std::printf("frame time ms: p50 %.2f  p95 %.2f  p99 %.2f  max %.2f  (goal p95 <= 16.7)\n", percentile(frames, 0.5),
                percentile(frames, 0.95), percentile(frames, 0.99), percentile(frames, 1.0));
    std::printf("resident MiB: store filled %.1f, chat open %.1f, after 1000 bubbles %.1f, after 2000 %.1f, chat closed %.1f\n",
                before, opened, at1000, scrolled, closed);
    std::printf("added per 1000 bubbles scrolled: %.1f MiB (first 1000) and %.1f MiB (second 1000)\n", at1000 - opened,
                scrolled - at1000);
    std::printf("closing the chat: %.1f MiB below the chat just opened (%.1f MiB above the store alone: the engine, "
                "the GL driver and the font caches stay)\n",
                opened - closed, closed - before);
    // Each visit is compared with the memory after the first close and not with the bare store, so
    // what the first opening loads for good doesn't look like growth.
    for (std::size_t v = 0; v < visitOpen.size(); ++v)
        std::printf("visit %zu through all 2000: %.1f MiB open, %.1f MiB after closing (%+.1f MiB against the first "
                    "close)\n",
                    v + 2, visitOpen[v], visitClosed[v], visitClosed[v] - closed);
    return 0;
}
