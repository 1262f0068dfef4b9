// Japanese texts of the page.
window.MelvokI18n.add('ja', {
  "Link this computer to your phone": "このコンピュータをスマートフォンにリンク",
  "Open Melvok on your phone.": "スマートフォンでMelvokを開きます。",
  "Go to Settings, then Linked devices.": "「設定」を開き、「リンク済みデバイス」に進みます。",
  "Scan the code that appears here and enter the six digits.": "ここに表示されるコードをスキャンし、6桁の数字を入力します。",
  "Getting a code…": "コードを取得しています…",
  "Linking is not available yet on this computer.": "このコンピュータではまだリンクを利用できません。",
  "Could not reach the backend.": "バックエンドに接続できませんでした。",
  "A phone is waiting for your chats": "電話がチャットの受信を待っています"
});
