#pragma once

#include <QWidget>

class LanguageSuggestionController;
class MotionEffect;
class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;

// The banner at the top of the editor area that names the language a page
// seems to be written in and offers to switch speech recognition to it.
// It shows itself exactly while its controller holds a suggestion. Its
// parts are named suggestionTitle, suggestionLocale, useSuggestionButton
// and dismissSuggestionButton.
class LanguageSuggestionBanner : public QWidget
{
    Q_OBJECT

public:
    static constexpr int animationMs = 200;

    explicit LanguageSuggestionBanner(LanguageSuggestionController *controller, QWidget *parent = nullptr);

private:
    void suggestionChanged(bool animated);
    void fadeTo(qreal opacity, bool hideAtEnd);

    LanguageSuggestionController *m_controller;
    QLabel *m_title = nullptr;
    QLabel *m_locale = nullptr;
    QPushButton *m_use = nullptr;
    QToolButton *m_dismiss = nullptr;
    MotionEffect *m_opacity = nullptr;
    QVariantAnimation *m_fade = nullptr;
    QMetaObject::Connection m_fadeFinished;
};
