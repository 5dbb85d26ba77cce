// A box that takes one dropped folder (the destination's drop box).
#pragma once

#include <QGroupBox>
#include <functional>

class QMimeData;

namespace tamsel::gui {

class DragAndDropCommonFolderController : public QGroupBox {
    Q_OBJECT
  public:
    explicit DragAndDropCommonFolderController(QWidget* parent = nullptr);

    /// Which box this is; the destination box has type 1.
    int boxTypeOption() const { return boxType_; }
    void setBoxTypeOption(int type) { boxType_ = type; }
    /// Asked before a drag is accepted (the controller's allowDragAndDrop).
    void setAllowDragAndDrop(std::function<bool()> allow) { allow_ = std::move(allow); }

    /// The drop's local path when the data holds exactly one existing folder; empty otherwise.
    static QString AcceptableFolder(const QMimeData* data);

  signals:
    void folderDropped(const QString& path, int boxType);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    bool Accepts(const QMimeData* data) const;

    int boxType_ = 0;
    std::function<bool()> allow_;
};

}  // namespace tamsel::gui
