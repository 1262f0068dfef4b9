// Korean texts of the page.
window.MelvokI18n.add('ko', {
  "Link this computer to your phone": "이 컴퓨터를 휴대폰에 연결",
  "Open Melvok on your phone.": "휴대폰에서 Melvok을 여세요.",
  "Go to Settings, then Linked devices.": "설정으로 이동한 다음 연결된 기기를 선택하세요.",
  "Scan the code that appears here and enter the six digits.": "여기에 표시되는 코드를 스캔하고 6자리 숫자를 입력하세요.",
  "Getting a code…": "코드를 가져오는 중…",
  "Linking is not available yet on this computer.": "이 컴퓨터에서는 아직 연결 기능을 사용할 수 없습니다.",
  "Could not reach the backend.": "백엔드에 연결할 수 없습니다.",
  "A phone is waiting for your chats": "휴대폰이 채팅을 기다리고 있습니다"
});
