#pragma once

#include <QWidget>

#include <memory>

// Makes the program's main window. Those who drive it from outside (tests,
// benchmarks) find its controls by their object names, and its pages
// (ServerPage.h, ClientPage.h) by their types; the window's class and its
// generated form stay inside app/.
std::unique_ptr<QWidget> CreateMainWindow(QWidget *parent = nullptr);
