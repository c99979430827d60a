#include "shell/localisation/message_lookup.h"

using namespace Qt::StringLiterals;

// Full-width punctuation is written as escapes so it cannot be mistaken for its ASCII twin:
// U+FF0C full-width comma, U+FF1F full-width question mark, U+FF5C full-width vertical bar,
// U+3001 ideographic comma.
MessageLookup::MessageLookup()
    : m_messages{
          {u"appName"_s, u"Orvanta"_s},
          {u"cancel"_s, u"取消"_s},
          {u"clashCompatible"_s, u"Clash兼容"_s},
          {u"configDelTips"_s, u"确认删除该配置项\uFF1F"_s},
          {u"configExchange"_s, u"切换配置"_s},
          {u"configIncorrect"_s, u"似乎不是有效的配置文件哦"_s},
          {u"configName"_s, u"备注名称"_s},
          {u"configNameHint"_s, u"请输入名称"_s},
          {u"configNameRequired"_s, u"请输入名称"_s},
          {u"configUrlHint"_s, u"请输入URL"_s},
          {u"configUrlRequired"_s, u"请输入URL"_s},
          {u"delete"_s, u"删除"_s},
          {u"deleteGroupTip"_s, u"确认删除此分组吗?"_s},
          {u"deleteNodeTip"_s, u"确认删除此节点吗?"_s},
          {u"edit"_s, u"编辑"_s},
          {u"autoUpdate"_s, u"自动更新"_s},
          {u"autoUpdateFollow"_s, u"跟随订阅"_s},
          {u"autoUpdateHours"_s, u"小时"_s},
          {u"autoUpdateOff"_s, u"关闭"_s},
          {u"subscriptionExpired"_s, u"已过期"_s},
          {u"subscriptionExpires"_s, u"到期"_s},
          {u"subscriptionLastUpdate"_s, u"上次更新"_s},
          {u"flashOff"_s, u"Flash off"_s},
          {u"flashOn"_s, u"Flash on"_s},
          // The tray menu, and the desktop settings it shares with the home drawer; U+FF1A is the
          // full-width colon.
          {u"trayProxy"_s, u"系统代理"_s},
          {u"trayShowWindow"_s, u"显示窗口"_s},
          {u"trayQuit"_s, u"退出"_s},
          {u"trayConfigLine"_s, u"配置\uFF1A"_s},
          {u"trayNodeLine"_s, u"节点\uFF1A"_s},
          {u"trayProxyOnTip"_s, u"Orvanta\uFF1A代理已开启"_s},
          {u"trayProxyOffTip"_s, u"Orvanta\uFF1A代理已关闭"_s},
          {u"keepInTray"_s, u"关闭窗口后在托盘中运行"_s},
          {u"startAtLogin"_s, u"登录时启动"_s},
          {u"proxyOnAtStart"_s, u"启动时开启代理"_s},
          {u"import"_s, u"导入"_s},
          {u"modeConfig"_s, u"配置>"_s},
          {u"modeGlobal"_s, u"全局模式"_s},
          {u"modeRule"_s, u"规则模式"_s},
          {u"nodeAdd"_s, u"添加节点"_s},
          {u"nodeListInfo"_s, u"节点信息"_s},
          {u"nodeSearchHint"_s, u"搜索节点"_s},
          {u"nodeSortListed"_s, u"默认"_s},
          {u"nodeSortName"_s, u"名称"_s},
          {u"nodeSortLatency"_s, u"延迟"_s},
          {u"nodeTestAll"_s, u"全部测速"_s},
          {u"nodeTesting"_s, u"测速中"_s},
          {u"nodesEmpty"_s, u"暂无节点\uFF0C添加后即可使用"_s},
          {u"pickQRCodeImage"_s, u"请选择二维码图片"_s},
          {u"pickYamlFile"_s, u"请选择配置文件"_s},
          {u"portHintText"_s, u"端口\uFF0C1-65535"_s},
          {u"post"_s, u"提交"_s},
          {u"proxyGroupTitle"_s, u"策略组\uFF5Cproxy-groups"_s},
          {u"proxyProviderTitle"_s, u"代理集合\uFF5Cproxy-providers"_s},
          {u"proxyRuleTitle"_s, u"规则\uFF5Crules"_s},
          {u"proxySelecter"_s, u"选择节点"_s},
          {u"refresh"_s, u"更新"_s},
          {u"refreshFailure"_s, u"更新失败\uFF0C请重试"_s},
          {u"refreshSuccess"_s, u"更新成功"_s},
          {u"refreshing"_s, u"更新中"_s},
          {u"scanToAdd"_s, u"扫码添加"_s},
          {u"allowLanDevices"_s, u"允许局域网设备使用代理"_s},
          {u"usingConfigDelTips"_s,
           u"此订阅正在使用中\uFF0C删除会关闭代理服务\uFF0C确认删除该订阅吗\uFF1F"_s},
          {u"connections"_s, u"连接"_s},
          {u"connectionsFilterHint"_s, u"筛选主机\u3001规则或链路"_s},
          {u"connectionsCloseAll"_s, u"全部关闭"_s},
          {u"connectionsEmpty"_s, u"暂无连接"_s},
          {u"connectionsCloseFailed"_s, u"关闭连接失败"_s},
          {u"coreNotRunning"_s, u"代理核心未运行"_s},
      } {}

const MessageLookup &MessageLookup::instance() {
    // A function-local static is initialised on the first call only, and C++ makes that
    // initialisation thread-safe; every later call returns the same object until the program ends,
    // so the returned reference stays valid for the whole run.
    static const MessageLookup catalogue;
    return catalogue;
}

std::optional<QString> MessageLookup::lookup(const QString &key) const {
    // constFind rather than value() keeps a missing key apart from a key whose text is empty: for
    // a key such as "unknownKey" the iterator equals constEnd() and the caller gets std::nullopt.
    const auto it = m_messages.constFind(key);
    if (it == m_messages.constEnd())
        return std::nullopt;
    // S::text() turns a std::nullopt from here into an empty default through value_or, so callers
    // there never see the optional.
    return *it;
}
