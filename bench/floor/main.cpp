// The least a Qt Widgets window like the tuner's can cost: the same size, 30 push buttons,
// no pictures, no player, no network. bench/run times its start-up and reads its memory.
#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bench floor"));
    window.setFixedSize(745, 497);
    // Six columns of five buttons, the tuner's button size, over the upper part of the window.
    constexpr int kColumns = 6;
    constexpr int kRows = 5;
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column) {
            auto* button = new QPushButton(
                QStringLiteral("Station %1").arg(row * kColumns + column + 1), &window);
            button->setGeometry(8 + column * 120, 16 + row * 32, 104, 24);
        }
    window.show();
    return app.exec();
}
