#include "plugins/common/ui/SerialPortBox.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QLineEdit>

namespace plugins::ui {
namespace {

using platform::serial::PortEntry;

// The list shows what each entry is; the box's text (an editable box reads the edit role) is
// the path alone.
class PortModel : public QAbstractListModel {
 public:
  PortModel(std::vector<PortEntry> ports, QObject* parent)
      : QAbstractListModel(parent), m_ports(std::move(ports)) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_ports.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount(QModelIndex())) return {};
    const PortEntry& port = m_ports[static_cast<size_t>(index.row())];
    const QString path = QString::fromStdString(port.path);
    if (role == Qt::EditRole) return path;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
      if (!port.target.empty()) return path + "  ->  " + QString::fromStdString(port.target);
      if (!port.alias.empty()) return path + "  (" + QString::fromStdString(port.alias) + ")";
      return path;
    }
    return {};
  }

 private:
  std::vector<PortEntry> m_ports;
};

}  // namespace

void FillSerialPortBox(QComboBox* box, const std::string& stored) {
  FillSerialPortBox(box, stored, platform::serial::ListPorts());
}

void FillSerialPortBox(QComboBox* box, const std::string& stored,
                       const std::vector<PortEntry>& ports) {
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setCompleter(nullptr);  // the path as typed, not a listed one that begins with it
  // Room for a device path; the list beside it is as wide as its longest entry.
  box->setMinimumContentsLength(16);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setModel(new PortModel(ports, box));
  box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 24);
  int selected = -1;
  for (size_t i = 0; i < ports.size() && selected < 0; ++i)
    if (ports[i].path == stored) selected = static_cast<int>(i);
  box->setCurrentIndex(selected);
  box->setEditText(QString::fromStdString(stored));
}

std::string SerialPortBoxValue(const QComboBox* box) {
  return box->currentText().trimmed().toStdString();
}

}  // namespace plugins::ui
