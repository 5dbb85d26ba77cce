// Drags on the image table, simulated with the drag events a real drag delivers: rows moved
// within the table, files and folders dropped on it, and rows dropped on a file manager's folder.
#include "windowtest.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include "desktop/xds.h"
#include "imagelist/dragdrop.h"

using tamsel::gui::DropPosition;
using tamsel::gui::ImageTableView;
using tamsel::gui::MainWindow;
using tamsel::test::FileNames;
using tamsel::test::SelectedRows;
namespace fs = std::filesystem;

namespace {

// A point of the viewport: just inside the top edge of `row` (between it and the row above), in
// its middle (on it), or below every row.
enum class Where { AboveRow, OnRow, End };
QPoint PointAt(ImageTableView& table, int row, Where where) {
    const int x = table.viewport()->width() / 2;
    if (where == Where::End) return {x, table.viewport()->height() - 2};
    const int top = table.rowViewportPosition(row);
    return {x, where == Where::AboveRow ? top + 1 : top + table.rowHeight(row) / 2};
}

// Delivers a drag as the window system does: enter, a move, and the drop only when the move was
// accepted. The action the drop took, or IgnoreAction when it was refused.
Qt::DropAction Drop(ImageTableView& table, const QMimeData* data, QPoint at) {
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, offered, data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(table.viewport(), &enter);
    if (!enter.isAccepted()) return Qt::IgnoreAction;
    QDragMoveEvent move(at, offered, data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(table.viewport(), &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(table.viewport(), &leave);
        return Qt::IgnoreAction;
    }
    QDropEvent drop(at, offered, data, Qt::LeftButton, {});
    drop.setDropAction(move.dropAction());
    QCoreApplication::sendEvent(table.viewport(), &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

}  // namespace

class DragDropTest : public QObject, tamsel::test::WindowTestState {
    Q_OBJECT

  private:
    std::unique_ptr<MainWindow> NewWindow() {
        auto window = std::make_unique<MainWindow>();
        window->resize(900, 1000);  // room below five rows with thumbnails
        window->show();
        return window;
    }
    ImageTableView& Table(MainWindow& window) {
        auto* table = window.findChild<ImageTableView*>(QStringLiteral("imageListTable"));
        if (!table) qFatal("no image table");
        return *table;
    }
    QString Image(const char* name, int width = 8, int height = 6) {
        const fs::path path = files_->path() / name;
        fs::create_directories(path.parent_path());
        tamsel::test::SaveImage(tamsel::test::MakePattern(width, height), path,
                                path.extension() == ".png" ? "pngsave" : "jpegsave");
        return QString::fromStdString(path.native());
    }
    QString Path(const char* name) {
        return QString::fromStdString((files_->path() / name).native());
    }
    void Add(MainWindow& window, const QStringList& paths) {
        QSignalSpy done(&window, &MainWindow::addFinished);
        window.AddPaths(paths, true);
        QVERIFY(done.wait(20000));
    }
    // A list a.jpg … e.jpg in that order.
    void AddFive(MainWindow& window) {
        QStringList five;
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) five << Image(name);
        Add(window, five);
        QCOMPARE(FileNames(window), QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
    }

  private slots:
    void initTestCase() { StartSuite(); }
    void init() {
        StartTest();
        tamsel::gui::SetDirectSaveAnswerForTesting({});
    }

    void rowsDroppedBetweenRowsMoveAsABlock() {
        auto window = NewWindow();
        AddFive(*window);
        ImageTableView& table = Table(*window);
        // Rows 1 and 3 dropped above row 4: two of them lay above it, so the block lands at 2.
        std::unique_ptr<QMimeData> rows(table.CreateDragData({3, 1}, false));
        QVERIFY(rows->hasFormat(tamsel::gui::kRowDragType));
        QCOMPARE(Drop(table, rows.get(), PointAt(table, 4, Where::AboveRow)), Qt::MoveAction);
        QCOMPARE(FileNames(*window), QStringList({"a.jpg", "c.jpg", "b.jpg", "d.jpg", "e.jpg"}));
        QCOMPARE(SelectedRows(table), std::vector<int>({2, 3}));

        // Below the last row is the end.
        rows.reset(table.CreateDragData({0}, false));
        QCOMPARE(Drop(table, rows.get(), PointAt(table, 0, Where::End)), Qt::MoveAction);
        QCOMPARE(FileNames(*window), QStringList({"c.jpg", "b.jpg", "d.jpg", "e.jpg", "a.jpg"}));
        QCOMPARE(SelectedRows(table), std::vector<int>({4}));

        // On a row rather than between rows is refused and changes nothing.
        rows.reset(table.CreateDragData({0}, false));
        QCOMPARE(Drop(table, rows.get(), PointAt(table, 2, Where::OnRow)), Qt::IgnoreAction);
        QCOMPARE(FileNames(*window), QStringList({"c.jpg", "b.jpg", "d.jpg", "e.jpg", "a.jpg"}));

        // Every row at once cannot be reordered.
        rows.reset(table.CreateDragData({0, 1, 2, 3, 4}, false));
        QVERIFY(!rows->hasFormat(tamsel::gui::kRowDragType));
        QCOMPARE(Drop(table, rows.get(), PointAt(table, 0, Where::AboveRow)), Qt::IgnoreAction);
        QCOMPARE(FileNames(*window), QStringList({"c.jpg", "b.jpg", "d.jpg", "e.jpg", "a.jpg"}));
    }

    void theSecondCopyOfAFileMovesItself() {
        auto window = NewWindow();
        Add(*window, {Image("a.jpg"), Image("b.jpg"), Path("a.jpg")});
        ImageTableView& table = Table(*window);
        std::unique_ptr<QMimeData> rows(table.CreateDragData({2}, false));
        QCOMPARE(Drop(table, rows.get(), PointAt(table, 1, Where::AboveRow)), Qt::MoveAction);
        QCOMPARE(FileNames(*window), QStringList({"a.jpg", "a.jpg", "b.jpg"}));
        QCOMPARE(SelectedRows(table), std::vector<int>({1}));
    }

    void rowsFromAnywhereElseAreRefused() {
        auto window = NewWindow();
        AddFive(*window);
        auto other = NewWindow();
        Add(*other, {Image("x.jpg"), Image("y.jpg")});
        ImageTableView& table = Table(*window);
        // The row type from another process carries no rows; another window's rows are its own.
        QMimeData foreign;
        foreign.setData(QLatin1String(tamsel::gui::kRowDragType), QByteArray());
        std::unique_ptr<QMimeData> otherRows(Table(*other).CreateDragData({0}, false));
        for (const QMimeData* data : {static_cast<const QMimeData*>(&foreign),
                                      static_cast<const QMimeData*>(otherRows.get())}) {
            QCOMPARE(Drop(table, data, PointAt(table, 1, Where::AboveRow)), Qt::IgnoreAction);
        }
        QCOMPARE(FileNames(*window), QStringList({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}));
        QCOMPARE(FileNames(*other), QStringList({"x.jpg", "y.jpg"}));
        QVERIFY(!window->IsBusy());
    }

    void filesAndFoldersDroppedGoInAtTheDropRow() {
        auto window = NewWindow();
        Add(*window, {Image("x.jpg"), Image("y.jpg"), Image("z.jpg")});
        // A folder with a sub-folder goes in whole even with sub-folders off for the Add command.
        window->findChild<QCheckBox*>(QStringLiteral("mAddRecursiveCheckBoxButton"))
            ->setChecked(false);
        Image("trip/top.jpg");
        Image("trip/deeper/deep.png");
        tamsel::test::WriteFile(files_->path() / "trip/notes.txt", "not an image");
        const QString loose = Image("loose.jpg");
        ImageTableView& table = Table(*window);
        struct Case {
            int row;
            Where where;
            QStringList expected;
        };
        // The drop row holds the new block whether the drop is on the row or just above it.
        const Case cases[] = {
            {1, Where::OnRow, {"x.jpg", "deep.png", "top.jpg", "loose.jpg", "y.jpg", "z.jpg"}},
            {0, Where::AboveRow, {"deep.png", "top.jpg", "loose.jpg", "x.jpg", "y.jpg", "z.jpg"}},
            {0, Where::End, {"x.jpg", "y.jpg", "z.jpg", "deep.png", "top.jpg", "loose.jpg"}},
        };
        for (const Case& c : cases) {
            window->model()->Clear();
            Add(*window, {Path("x.jpg"), Path("y.jpg"), Path("z.jpg")});
            QMimeData files;
            files.setUrls({QUrl::fromLocalFile(Path("trip")), QUrl::fromLocalFile(loose),
                           QUrl(QStringLiteral("https://example.org/remote.jpg"))});
            QSignalSpy done(window.get(), &MainWindow::addFinished);
            QCOMPARE(Drop(table, &files, PointAt(table, c.row, c.where)), Qt::CopyAction);
            QVERIFY(done.wait(20000));
            QStringList names = FileNames(*window);
            // The folder's own order is the file system's; only its two images are sorted here.
            const auto first = std::min(names.indexOf(QStringLiteral("top.jpg")),
                                        names.indexOf(QStringLiteral("deep.png")));
            QVERIFY(first >= 0);
            std::sort(names.begin() + first, names.begin() + first + 2);
            QCOMPARE(names, c.expected);
            const int at = static_cast<int>(c.expected.indexOf(QStringLiteral("deep.png")));
            QCOMPARE(SelectedRows(table), std::vector<int>({at, at + 1, at + 2}));
        }
        // A drop without local files is refused.
        QMimeData text;
        text.setText(QStringLiteral("just text"));
        QCOMPARE(Drop(table, &text, PointAt(table, 0, Where::OnRow)), Qt::IgnoreAction);
    }

    void rowsDroppedOnAFolderAreConvertedIntoIt() {
        auto window = NewWindow();
        Add(*window, {Image("a.jpg", 40, 30), Image("b.png", 20, 10), Image("c.jpg", 8, 8)});
        ImageTableView& table = Table(*window);
        const fs::path folder = files_->path() / "dropped here";
        fs::create_directories(folder);
        // The file manager answers with the file it wants, inside the folder the rows fell on.
        int asked = 0;
        tamsel::gui::SetDirectSaveAnswerForTesting([&] {
            ++asked;
            return QUrl::fromLocalFile(QString::fromStdString(folder / "a.jpg")).toEncoded();
        });
        std::unique_ptr<QMimeData> rows(table.CreateDragData({0, 1}, true));
        QVERIFY(rows->hasFormat(tamsel::gui::kDirectSaveType));
        QSignalSpy finished(window.get(), &MainWindow::runFinished);
        QCOMPARE(rows->data(tamsel::gui::kDirectSaveType), QByteArray("S"));
        // Asked again, the answer stays and no second run starts.
        QCOMPARE(rows->data(tamsel::gui::kDirectSaveType), QByteArray("S"));
        QCOMPARE(asked, 1);
        QVERIFY(finished.wait(60000));
        QCOMPARE(window->lastRunSummary().converted, size_t(2));
        QCOMPARE(finished.count(), 1);
        // The outputs are decoded: the two dragged rows, at their own sizes, in that folder.
        const vips::VImage a = tamsel::test::Load(folder / "a.jpg");
        const vips::VImage b = tamsel::test::Load(folder / "b.png");
        QCOMPARE(std::pair(a.width(), a.height()), std::pair(40, 30));
        QCOMPARE(std::pair(b.width(), b.height()), std::pair(20, 10));
        QVERIFY(!fs::exists(folder / "c.jpg"));
        QVERIFY(!alerts_.empty());  // the completion alert
    }

    void aFolderAnswerThatIsNoUsableFolderStartsNothing() {
        auto window = NewWindow();
        Add(*window, {Image("a.jpg")});
        ImageTableView& table = Table(*window);
        const fs::path readOnly = files_->path() / "locked";
        fs::create_directories(readOnly);
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
        const QByteArray answers[] = {
            "",
            "https://example.org/a.jpg",
            "file://elsewhere.example.org" + QUrl::fromLocalFile(Path("a.jpg")).path().toUtf8(),
            "a.jpg",
            QUrl::fromLocalFile(Path("no such folder/a.jpg")).toEncoded(),
            QUrl::fromLocalFile(Path("a.jpg/x.jpg")).toEncoded(),  // a file, not a folder
            QByteArray("file://") + QByteArray::fromStdString(files_->path()) +
                QByteArray("/a\0b/x.jpg", 10),
        };
        for (const QByteArray& answer : answers) {
            tamsel::gui::SetDirectSaveAnswerForTesting([answer] { return answer; });
            std::unique_ptr<QMimeData> rows(table.CreateDragData({0}, true));
            QCOMPARE(rows->data(tamsel::gui::kDirectSaveType), QByteArray("E"));
        }
        QCoreApplication::processEvents();
        QVERIFY(!window->IsBusy());
        if (geteuid() != 0) {  // root writes anywhere
            QVERIFY(!tamsel::gui::DirectSaveFolder(
                QUrl::fromLocalFile(QString::fromStdString(readOnly / "a.jpg")).toEncoded()));
        }
        fs::permissions(readOnly, fs::perms::owner_all);
        // This machine's own name, "localhost" and no host all name a local folder.
        for (const QString& host : {QString(), QStringLiteral("localhost")}) {
            QUrl url = QUrl::fromLocalFile(Path("a.jpg"));
            url.setHost(host);
            QCOMPARE(tamsel::gui::DirectSaveFolder(url.toEncoded()),
                     std::optional<QString>(QString::fromStdString(files_->path())));
        }
    }

    void dropPositionsFollowTheRowEdges() {
        auto window = NewWindow();
        AddFive(*window);
        ImageTableView& table = Table(*window);
        const int top = table.rowViewportPosition(2);
        const int height = table.rowHeight(2);
        const int x = table.viewport()->width() / 2;
        auto at = [&](int y) { return table.DropPositionAt(QPoint(x, y)); };
        QCOMPARE(at(top).row, 2);
        QVERIFY(!at(top).onRow);
        QCOMPARE(at(top + height / 2).row, 2);
        QVERIFY(at(top + height / 2).onRow);
        QCOMPARE(at(top + height - 1).row, 3);
        QVERIFY(!at(top + height - 1).onRow);
        QCOMPARE(at(table.viewport()->height() - 1).row, 5);
    }
};

QTEST_MAIN(DragDropTest)
#include "dragdrop_test.moc"
