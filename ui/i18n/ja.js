// Japanese texts of the page.
window.MelvokI18n.add('ja', {
  "Link this computer to your phone": "このコンピュータをスマートフォンにリンク",
  "Open Melvok on your phone.": "スマートフォンでMelvokを開きます。",
  "Go to Settings, then Linked devices.": "「設定」を開き、「リンク済みデバイス」に進みます。",
  "Scan the code that appears here and enter the six digits.": "ここに表示されるコードをスキャンし、6桁の数字を入力します。",
  "Getting a code…": "コードを取得しています…",
  "Linking is not available yet on this computer.": "このコンピュータではまだリンクを利用できません。",
  "Could not reach the backend.": "バックエンドに接続できませんでした。",
  "A phone is waiting for your chats": "電話がチャットの受信を待っています",
  "Settings": "設定",
  "Language": "言語",
  "System language": "システムの言語",
  "Theme": "テーマ",
  "Same as the system": "システムと同じ",
  "Light": "ライト",
  "Dark": "ダーク",
  "Text size": "文字サイズ",
  "Show when I am typing": "入力中であることを表示",
  "Show link previews": "リンクのプレビューを表示",
  "Close": "閉じる",
  "Invitations to groups open on your phone.": "グループへの招待はスマートフォンで開かれます。",
  "Contact links open once this computer is linked.": "連絡先リンクは、このコンピュータがリンクされると開けるようになります。"
});
