// Traditional Chinese texts of the page.
window.MelvokI18n.add('zh-Hant', {
  "Link this computer to your phone": "將這部電腦連結到你的手機",
  "Open Melvok on your phone.": "在手機上開啟 Melvok。",
  "Go to Settings, then Linked devices.": "前往「設定」，然後進入「已連結的裝置」。",
  "Scan the code that appears here and enter the six digits.": "掃描此處顯示的 QR 碼，然後輸入六位數字。",
  "Getting a code…": "正在取得 QR 碼…",
  "Linking is not available yet on this computer.": "這部電腦目前尚無法進行連結。",
  "Could not reach the backend.": "無法連線到後端。",
  "A phone is waiting for your chats": "有一支手機正在等待接收你的聊天記錄",
  "Settings": "設定",
  "Language": "語言",
  "System language": "系統語言",
  "Theme": "主題",
  "Same as the system": "跟隨系統",
  "Light": "淺色",
  "Dark": "深色",
  "Text size": "文字大小",
  "Show when I am typing": "顯示我正在輸入",
  "Show link previews": "顯示連結預覽",
  "Close": "關閉",
  "Invitations to groups open on your phone.": "群組邀請會在你的手機上開啟。",
  "Contact links open once this computer is linked.": "這部電腦完成連結後，即可開啟聯絡人連結。"
});
