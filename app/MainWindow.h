#pragma once

#include <QWidget>

#include <memory>

// Makes the program's main window. Those who drive it from outside (the
// program's start, tests, benchmarks) find its controls by their object
// names; the window's class and its generated form stay inside app/.
std::unique_ptr<QWidget> CreateMainWindow(QWidget *parent = nullptr);
