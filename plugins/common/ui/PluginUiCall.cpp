/*
 * Checks the calling thread and turns a caught exception into a result code and a text.
 */
#include "plugins/common/ui/PluginUiCall.h"

#include <QApplication>
#include <QThread>
#include <exception>

#include "foundation/errors/CGeneralException.h"
#include "platform/com/ComError.h"

namespace plugins::ui {

void RequireUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  // The cast gives null both without an application and with one that has no widgets.
  if (!qobject_cast<QApplication*>(app)) {
    throw CGeneralException("The settings windows need a running window application", E_FAIL);
  }
  if (QThread::currentThread() != app->thread()) {
    throw CGeneralException("The settings windows must be opened on the user-interface thread",
                            E_FAIL);
  }
}

// Must be called while an exception is being handled, since a bare rethrow otherwise ends the
// program. A ComError keeps its code unless that code means success.
HRESULT DescribeCurrentException(std::string* error) {
  std::string text;
  HRESULT hr = E_FAIL;
  try {
    throw;
  } catch (const CGeneralException& e) {
    text = e.GetDescription();
  } catch (const platform::com::ComError& e) {
    text = e.Description();
    hr = e.Error();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "Unrecognised exception";
  }
  if (error) *error = text;
  return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace plugins::ui
