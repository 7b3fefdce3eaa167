// "Decode Frame...": a frame typed or pasted as hex (RTU, ASCII or Modbus TCP, chosen or
// guessed), its checksum checked and every field named, with the decoder the listener uses.
#pragma once

#include "HvsModbusDecode.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QTableWidget;

// The choices of the medium box, in order.
enum TDecodeMediumChoice { dmGuess = 0, dmRtu = 1, dmAscii = 2, dmTcp = 3, dmRtuOverTcp = 4 };
// The columns of the field table.
enum TDecodeColumn { dcField = 0, dcValue = 1, dcBytes = 2 };

class TDecodeFrameDialog : public QDialog {
    Q_OBJECT

public:
    explicit TDecodeFrameDialog(QWidget* parent = nullptr);

    void SetFrameText(const QString& text);
    void SetMedium(TDecodeMediumChoice choice);
    // The last decode; Fields is empty while the text is no frame.
    const TDecodedFrame& Decoded() const { return Frame; }
    // What the status line says: the summary and checksum, or why the text is no frame.
    QString StatusText() const;

signals:
    void FrameDecoded(const TDecodedFrame& frame);

private:
    void DecodeNow();
    void ShowFields();

    QPlainTextEdit* Input = nullptr;
    QComboBox* MediumBox = nullptr;
    QComboBox* DirectionBox = nullptr;
    QLabel* Status = nullptr;
    QLabel* Checksum = nullptr;
    QTableWidget* Fields = nullptr;
    TDecodedFrame Frame;
};
