#pragma once
// The tray item that stands in for the window while a recording runs (the window layer implements
// it; the application state only shows, updates and hides it). Main thread only.
#include <QImage>

namespace orbelline {

class StatusItem { public: virtual ~StatusItem()=default; virtual void show()=0; virtual void update(double elapsedSeconds)=0; virtual void hide()=0; virtual QImage snapshot() const=0; };

}  // namespace orbelline
