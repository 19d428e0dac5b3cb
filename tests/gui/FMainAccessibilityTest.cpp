// Every control is named for assistive technology and reached by keyboard, and the window follows
// the desktop's palette, a dark one included.
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cmath>
#include <set>

#include "FMainTestSupport.h"
#include "app/ConnectionDialog.h"

namespace {

// Names an item in a failure message by role number, class and object name: a push button called
// "ok" reads "43 QPushButton ok". Some accessible items have no QObject behind them, hence the
// null check.
std::string Described(QAccessibleInterface* item) {
    const QObject* object = item->object();
    return std::to_string(item->role()) + " " +
           (object ? object->metaObject()->className() + std::string(" ") +
                         object->objectName().toStdString()
                   : std::string("(no object)"));
}

// What a screen reader passes through without announcing it: containers and separators.
bool IsControl(const QAccessibleInterface* item) {
    // Only the roles listed here are let off; an item with any other role must have a name.
    const QAccessible::Role role = item->role();
    return role != QAccessible::Separator && role != QAccessible::Client &&
           role != QAccessible::Grouping && role != QAccessible::Pane;
}

// The controls under `item` that assistive technology would announce without a name.
void CollectUnnamed(QAccessibleInterface* item, std::vector<std::string>& unnamed) {
    // Walks the tree depth first. It checks the children of `item` but not `item` itself, so the
    // window at the root is not tested for a name.
    for (int i = 0; i < item->childCount(); ++i) {
        QAccessibleInterface* child = item->child(i);
        // A hidden item is skipped with all that lies under it, so a control that appears later
        // needs another pass while it is showing.
        if (!child || child->state().invisible) continue;
        if (IsControl(child) && child->text(QAccessible::Name).isEmpty()) {
            unnamed.push_back(Described(child));
        }
        // Runs for containers as well: they need no name themselves, but the controls inside them
        // do.
        CollectUnnamed(child, unnamed);
    }
}

std::vector<std::string> UnnamedIn(QWidget* window) {
    std::vector<std::string> unnamed;
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    // An ASSERT cannot be used in a function that returns a value. The failure is recorded here,
    // so the empty list returned without a root does not let the test pass.
    EXPECT_NE(root, nullptr);
    if (root) CollectUnnamed(root, unnamed);
    return unnamed;
}

QString AccessibleText(QWidget* widget, QAccessible::Text what) {
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(widget);
    // Without an interface the result is empty, which fails a comparison with the expected text
    // instead of crashing.
    return item ? item->text(what) : QString();
}

// The widgets that Tab, and the arrow keys among radio buttons, bring the focus to, starting
// where the window's focus is.
std::set<QWidget*> ReachedByKeyboard(QWidget* window) {
    std::set<QWidget*> reached;
    // Tab goes round in a circle and has no natural end, so the walk is bounded: a window with 10
    // descendant widgets gets at most 30 rounds. Several laps are needed because a group of radio
    // buttons gives up only one more button on each.
    const qsizetype rounds = 3 * window->findChildren<QWidget*>().size();
    for (qsizetype i = 0; i < rounds; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) break;
        reached.insert(focus);
        // Tab enters an exclusive group at its checked button, and Down moves on to the next and
        // checks it. With A checked among A, B and C, the first lap reaches A and B, and the next
        // enters at B and reaches C. The walk therefore changes which button is chosen.
        if (qobject_cast<QRadioButton*>(focus)) {
            QTest::keyClick(focus, Qt::Key_Down);
            focus = QApplication::focusWidget();
            reached.insert(focus);
        }
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    return reached;
}

std::vector<std::string> Unreached(QWidget* window) {
    const std::set<QWidget*> reached = ReachedByKeyboard(window);
    std::vector<std::string> unreached;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Only widgets that Tab could reach are expected: StrongFocus contains the TabFocus bit,
        // ClickFocus does not. A widget with a focus proxy hands the focus on and never holds it
        // itself, so it is left out.
        const bool takesFocus = (widget->focusPolicy() & Qt::TabFocus) != 0 &&
                                widget->isVisibleTo(window) && widget->isEnabled() &&
                                widget->focusProxy() == nullptr;
        if (takesFocus && !reached.contains(widget)) {
            unreached.push_back(widget->metaObject()->className() + std::string(" ") +
                                widget->objectName().toStdString() + " " +
                                widget->accessibleName().toStdString());
        }
    }
    return unreached;
}

class MainFormAccessibilityTest : public MainFormTest {
  protected:
    void SetUp() override {
        // The base class must run first, since `form` is used right after it. Keyboard focus needs
        // a window that is shown and active.
        MainFormTest::SetUp();
        form->show();
        QApplication::setActiveWindow(form.get());
    }
};

TEST_F(MainFormAccessibilityTest, EveryControlHasANameAndThePanesADescription) {
    EXPECT_EQ(UnnamedIn(form.get()), std::vector<std::string>{});
    // The Cancel button shows only during a send.
    TSendGate gate;
    // The gate keeps the send unfinished while the controls are read again, so it must be in place
    // before the click.
    AnswerAfter(gate);
    form->btnSendText->click();
    ASSERT_TRUE(form->btnCancel->isVisible());
    EXPECT_EQ(UnnamedIn(form.get()), std::vector<std::string>{});
    gate.Open();
    WaitUntilSendEnds(*form);

    EXPECT_EQ(AccessibleText(form->eText, QAccessible::Description), "Text to send");
    EXPECT_EQ(AccessibleText(form->eResult, QAccessible::Description), "Result log");
}

// The gate is never opened here, so it is the Cancel button that ends the send.
TEST_F(MainFormAccessibilityTest, TheCancelButtonIsReachedAndPressedByKeyboard) {
    TSendGate gate;
    AnswerAfter(gate);
    form->btnSendText->click();
    ASSERT_TRUE(form->Sending());
    // The walk starts from the current focus, so it is given a known place.
    form->eAddress->setFocus();
    EXPECT_EQ(Unreached(form.get()), std::vector<std::string>{});
    // The walk left the focus elsewhere. From the address a single Tab must land on Cancel.
    form->eAddress->setFocus();
    QTest::keyClick(form->eAddress, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->btnCancel);
    QTest::keyClick(form->btnCancel, Qt::Key_Space);
    WaitUntilSendEnds(*form);
    EXPECT_EQ(form->ResultLog(), "") << "cancelled";
}

TEST_F(MainFormAccessibilityTest, TheConnectionDialogsAreNamedAndReachedByKeyboard) {
    TConnectionDialog connection(
        {}, [](const TConnectionSettings&) { return TConnectionFilesCheck{}; },
        [](const QString&) { return std::optional<QString>(); }, form.get());
    TPassphraseDialog passphrase("/keys/client.key", form.get());
    for (QDialog* dialog :
         {static_cast<QDialog*>(&connection), static_cast<QDialog*>(&passphrase)}) {
        SCOPED_TRACE(dialog->metaObject()->className());
        // Unlike exec(), show() returns at once, so the test can go on to send keys.
        dialog->show();
        QApplication::setActiveWindow(dialog);
        EXPECT_EQ(UnnamedIn(dialog), std::vector<std::string>{});
        EXPECT_EQ(Unreached(dialog), std::vector<std::string>{});
        dialog->hide();
    }
}

// WCAG's contrast ratio of two colours, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double channel) {
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
               0.0722 * linear(colour.blueF());
    };
    // Sorting the two makes the order of the arguments irrelevant. White on black gives (1 + 0.05)
    // / (0 + 0.05) = 21, and two equal colours give 1.
    const double lighter = std::max(luminance(a), luminance(b));
    const double darker = std::min(luminance(a), luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

QPalette DarkPalette() {
    QPalette dark;
    // Window, Base and Button differ from one another, so the test can tell which of them a pane
    // has taken.
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
    dark.setColor(QPalette::Button, QColor(0x3c, 0x3f, 0x41));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    return dark;
}

// Puts the application's palette back whatever a test does with it.
class TPaletteKeeper {
  public:
    TPaletteKeeper() : saved_(QApplication::palette()) {}
    ~TPaletteKeeper() { QApplication::setPalette(saved_); }

  private:
    QPalette saved_;
};

TEST_F(MainFormAccessibilityTest, TheResultPaneTakesTheButtonColourOfADarkPalette) {
    // Must come before the first setPalette, as it saves the palette it finds. Its destructor also
    // runs when an ASSERT leaves the test early, so later tests do not inherit the dark colours.
    const TPaletteKeeper keeper;
    const QPalette dark = DarkPalette();
    const struct {
        const char* Name;
        bool DarkBeforeTheWindow;
    } cases[] = {
        {.Name = "a dark desktop at the start", .DarkBeforeTheWindow = true},
        {.Name = "the desktop turning dark while the window is open", .DarkBeforeTheWindow = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The second case has to undo the dark palette that the first one left. The window is made
        // after this line, since the fixture's own form already exists and could not show a dark
        // start.
        QApplication::setPalette(c.DarkBeforeTheWindow ? dark : QPalette());
        TMainForm window;
        window.show();
        QApplication::processEvents();
        if (!c.DarkBeforeTheWindow) {
            QApplication::setPalette(dark);
            // Lets the open window handle the palette change before its colours are read.
            QApplication::processEvents();
        }
        const QPalette result = window.eResult->palette();
        EXPECT_EQ(result.color(QPalette::Base), dark.color(QPalette::Button));
        EXPECT_EQ(result.color(QPalette::Text), dark.color(QPalette::Text));
        // For this palette the ratio of #f0f0f0 on #3c3f41 is about 9.3.
        EXPECT_GE(ContrastRatio(result.color(QPalette::Base), result.color(QPalette::Text)), 4.5);
        EXPECT_EQ(window.palette().color(QPalette::Window), dark.color(QPalette::Button));
        EXPECT_EQ(window.eText->palette().color(QPalette::Base), dark.color(QPalette::Base));

        // As painted: the empty pane shows the button colour.
        const QImage painted = window.eResult->viewport()->grab().toImage();
        ASSERT_FALSE(painted.isNull());
        EXPECT_EQ(painted.pixelColor(painted.width() / 2, painted.height() / 2),
                  dark.color(QPalette::Button));
    }
}

}  // namespace
