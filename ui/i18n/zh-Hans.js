// Simplified Chinese texts of the page.
window.MelvokI18n.add('zh-Hans', {
  "Link this computer to your phone": "将这台电脑关联到你的手机",
  "Open Melvok on your phone.": "在手机上打开 Melvok。",
  "Go to Settings, then Linked devices.": "前往“设置”，然后进入“已关联的设备”。",
  "Scan the code that appears here and enter the six digits.": "扫描此处显示的二维码，然后输入六位数字。",
  "Getting a code…": "正在获取二维码…",
  "Linking is not available yet on this computer.": "这台电脑上暂时还无法关联。",
  "Could not reach the backend.": "无法连接到后端。",
  "A phone is waiting for your chats": "有一部手机正在等待接收你的聊天记录",
  "Settings": "设置",
  "Language": "语言",
  "System language": "系统语言",
  "Theme": "主题",
  "Same as the system": "跟随系统",
  "Light": "浅色",
  "Dark": "深色",
  "Text size": "文字大小",
  "Show when I am typing": "显示我正在输入",
  "Show link previews": "显示链接预览",
  "Close": "关闭",
  "Invitations to groups open on your phone.": "群组邀请会在你的手机上打开。",
  "Contact links open once this computer is linked.": "这台电脑关联后，即可打开联系人链接。"
});
